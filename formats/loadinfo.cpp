#include "formats/loadinfo.h"

#include "platform/errors.h"
#include "platform/settings.h"

namespace hm {

namespace {

LoadInfo g_info;
LoadInfoObserver* g_observer = nullptr;

std::int16_t* wordField(int offset) {
    switch (offset) {
        case kLdiWidth: return &g_info.width;
        case kLdiHeight: return &g_info.height;
        case kLdiPalette: return &g_info.palette;
        case kLdiPlanes: return &g_info.planes;
        case kLdiColors: return &g_info.colors;
        case kLdiGray: return &g_info.gray;
        case kLdiCompressed: return &g_info.compressed;
        case kLdiBitsPerPixel: return &g_info.bitsPerPixel;
        case kLdiType: return &g_info.type;
        case kLdiVersion: return &g_info.version;
        default: return nullptr;
    }
}

std::int16_t clampWord(std::int64_t v) {
    return std::int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

void LDI_SetObserver(LoadInfoObserver* observer) { g_observer = observer; }

void LDI_Open(const std::string& fileName) {
    g_info = LoadInfo{};
    g_info.fileName = fileName;
    if (g_observer) g_observer->opened(g_info);
}

void LDI_Close() {
    if (g_observer) g_observer->closed(g_info);
    g_info.fileName.clear();
    g_info.creator.reset();
}

void LDI_SetSteps(int first, int last) {
    g_info.firstStep = g_info.currentStep = clampWord(first);
    g_info.lastStep = clampWord(last);
}

void LDI_SetWord(int offset, int value) {
    if (std::int16_t* f = wordField(offset)) *f = clampWord(value);
}

void LDI_SetLong(int offset, std::int32_t value) {
    if (offset == kLdiMemory) g_info.memory = value;
}

void LDI_SetText(int offset, const std::optional<std::string>& text) {
    if (offset == kLdiFileName) g_info.fileName = text.value_or(std::string());
    else if (offset == kLdiCreator) g_info.creator = text;
}

int LDI_GetWord(int offset) {
    if (offset == kLdiCegDib) return g_info.cegDib ? 1 : -1;
    std::int16_t* f = wordField(offset);
    return f ? *f : -1;
}

std::int32_t LDI_GetLong(int offset) { return offset == kLdiMemory ? g_info.memory : -1; }

void LDI_Ready() {
    g_info.ready = true;
    if (g_observer) g_observer->ready(g_info);
}

void LDI_Progress(int step) {
    if (step == g_info.currentStep) return;
    g_info.currentStep = clampWord(step);
    if (g_observer) g_observer->progress(g_info);
}

void LDI_SetCegDib(Dib dib) { g_info.cegDib = std::move(dib); }
Dib LDI_TakeCegDib() { return std::move(g_info.cegDib); }

const LoadInfo& LDI_Record() { return g_info; }

void DIB_InitHeader(DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors) {
    DIB_FillHeader(h, width, height, bits, rowBytes, colors);
    LDI_SetWord(kLdiWidth, width);
    LDI_SetWord(kLdiHeight, height);
    LDI_SetWord(kLdiPalette, int(colors));
    LDI_SetWord(kLdiColors, int(colors));
    LDI_SetLong(kLdiMemory, std::int32_t(h.biSizeImage));
    LDI_Ready();
}

std::uint64_t LDI_PixelLimit() {
    const std::int16_t m = SET_Get(kSetMaxMegapixels);
    return std::uint64_t(m > 0 ? m : kDefaultMaxMegapixels) * 1000000u;
}

MessageId LDI_CheckPixels(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return 0;  // not a size: the caller's own checks refuse it
    return std::uint64_t(width) > LDI_PixelLimit() / std::uint64_t(height) ? kMsgTooManyPixels : 0;
}

Result<Dib> DIB_CreateForLoad(std::int64_t width, std::int64_t height, std::uint16_t bits, std::uint32_t colors) {
    if (const MessageId refused = LDI_CheckPixels(width, height)) return fail(refused);
    Result<Dib> r = DIB_Create(width, height, bits, colors);
    if (r) {
        DibHeader h;
        DIB_InitHeader(h, std::int32_t(width), std::int32_t(height), bits, std::uint32_t(r->rowBytes()), colors);
    }
    return r;
}

}  // namespace hm
