#include "codecs/codec.h"

namespace hm {

LoadContext::LoadContext(std::string fileName, LoadListener* listener) : listener_(listener) {
    record.fileName = std::move(fileName);
}

void LoadContext::setSteps(int first, int last) {
    record.firstStep = record.currentStep = clampWord(first);
    record.lastStep = clampWord(last);
}

void LoadContext::progress(int step) {
    if (step == record.currentStep) return;
    record.currentStep = clampWord(step);
    if (listener_) listener_->progress(record);
}

void LoadContext::ready() {
    record.ready = true;
    if (listener_) listener_->ready(record);
}

Failure withFormatName(Failure f, const char* format) {
    if (MSG_IsFormatFamily(f.id) && f.args.empty()) f.args.push_back(MsgArg(format));
    return f;
}

bool LoadContext::ask(const LoadQuestion& q) { return listener_ ? listener_->ask(q) : true; }

Result<Dib> LoadListener::readEmbedded(const std::string& extension, std::span<const std::uint8_t>,
                                       std::vector<Message>&) {
    return fail(kMsgCannotReadFormat, {extension});
}

Result<Dib> LoadContext::readEmbedded(const std::string& extension, std::span<const std::uint8_t> bytes) {
    if (!listener_) return fail(kMsgCannotReadFormat, {extension});
    return listener_->readEmbedded(extension, bytes, notes);
}

void DIB_InitHeader(LoadContext& ctx, DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors) {
    DIB_FillHeader(h, width, height, bits, rowBytes, colors);
    LoadRecord& r = ctx.record;
    r.width = clampWord(width);
    r.height = clampWord(height);
    r.palette = clampWord(colors);
    r.colors = clampWord(colors);
    r.memory = std::int32_t(h.biSizeImage);
    ctx.ready();
}

Result<Dib> DIB_CreateForLoad(LoadContext& ctx, std::int64_t width, std::int64_t height, std::uint16_t bits,
                              std::uint32_t colors) {
    Result<Dib> r = DIB_Create(width, height, bits, colors);
    if (r) {
        DibHeader h;
        DIB_InitHeader(ctx, h, std::int32_t(width), std::int32_t(height), bits, std::uint32_t(r->rowBytes()), colors);
    }
    return r;
}

}  // namespace hm
