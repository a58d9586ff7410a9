/*
 * Holds the shared plumbing between a format reader and whoever follows the load. A reader changes
 * the LoadContext's record through its methods, which pass the record on when a listener is
 * present; with none, questions are answered yes and embedded pictures are refused.
 * DIB_CreateForLoad ties this to image creation: it checks the pixel limit, fills the record and
 * signals ready, and only then creates the DIB.
 */
#include "codecs/codec.h"

#include "platform/settings.h"
#include "platform/strings.h"

namespace hm {

LoadContext::LoadContext(std::string fileName, LoadListener* listener) : listener_(listener) {
    record.fileName = std::move(fileName);
}

// Sets the range and returns to its start without telling the listener; the next progress call
// with a different step does that.
void LoadContext::setSteps(int first, int last) {
    record.firstStep = record.currentStep = clampWord(first);
    record.lastStep = clampWord(last);
}

void LoadContext::progress(int step) {
    if (step == record.currentStep) return;
    record.currentStep = clampWord(step);
    if (listener_) listener_->progress(record);
}

void LoadContext::busy() {
    if (listener_) listener_->busy(record);
}

void LoadContext::ready() {
    record.ready = true;
    if (listener_) listener_->ready(record);
}

Failure withFormatName(Failure f, const char* format) {
    // A name is added only when the failure has no arguments yet, so one given closer to the cause
    // is kept.
    if (MSG_IsFormatFamily(f.id) && f.args.empty()) f.args.push_back(MsgArg(format));
    return f;
}

void LoadContext::describe(const FileFacts& f) {
    const auto put = [](std::int16_t& field, std::int64_t v) {
        if (v != -1) field = clampWord(v);
    };
    put(record.planes, f.planes);
    put(record.gray, f.gray);
    put(record.compressed, f.compressed);
    put(record.bitsPerPixel, f.bits);
    put(record.type, f.type);
    put(record.version, f.version);
    // The file's own text wins over the string id when both are given.
    if (!f.creatorText.empty()) record.creator = f.creatorText;
    else if (f.creator != 0) record.creator = STR_Load(f.creator);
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

void DIB_InitRecord(LoadContext& ctx, const Dib& dib) {
    DibHeader h;
    DIB_InitHeader(ctx, h, std::int32_t(dib.width()), std::int32_t(dib.height()), dib.bitCount(),
                   std::uint32_t(dib.rowBytes()), dib.numColors() * (dib.bitCount() <= 8));
}

std::uint64_t LDI_PixelLimit() {
    const std::int16_t m = SET_Get(kSetMaxMegapixels);
    return std::uint64_t(m > 0 ? m : kDefaultMaxMegapixels) * 1000000u;
}

MessageId LDI_CheckPixels(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return 0;  // not a size: the caller's own checks refuse it
    // Dividing the limit avoids overflow in width times height. With a limit of 100,000,000 and a
    // height of 30,000 the quotient is 3333, so a width of 3334 is refused.
    return std::uint64_t(width) > LDI_PixelLimit() / std::uint64_t(height) ? kMsgTooManyPixels : 0;
}

Result<Dib> DIB_CreateForLoad(LoadContext& ctx, std::int64_t width, std::int64_t height, std::uint16_t bits,
                              std::uint32_t colors) {
    if (const MessageId refused = LDI_CheckPixels(width, height)) return fail(refused);
    // The record says the size before the pixels are allocated (and filled),
    // so that a listener can hold the load back first (a batch's memory budget).
    if (width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF) {
        const std::uint64_t row = DIB_RowBytes(std::uint64_t(width), bits);
        // Sizes too large for a DIB leave the record unfed, and DIB_Create below decides their
        // outcome. The header filled here is only a means to feed the record and is then dropped.
        if (row <= kMaxDibBytes / std::uint64_t(height)) {
            DibHeader h;
            DIB_InitHeader(ctx, h, std::int32_t(width), std::int32_t(height), bits, std::uint32_t(row), colors);
        }
    }
    return DIB_Create(width, height, bits, colors);
}

}  // namespace hm
