/*
 * Carries values and progress from callers that hold no LoadContext to the one bound to their
 * thread. LDI_Bind sets the thread's pointer, the calls without a record argument go through it,
 * and wordField turns a byte offset into the 16-bit member it names.
 */
#include "formats/loadinfo.h"

#include "platform/errors.h"
#include "platform/settings.h"

namespace hm {

namespace {

// The only per-thread state of a load: the wire's view of it (see LDI_Bind).
thread_local LoadContext* t_bound = nullptr;

// The file name, memory and creator offsets give null here, so LDI_SetWord ignores them and
// LDI_GetWord returns -1.
std::int16_t* wordField(LoadRecord& r, int offset) {
    switch (offset) {
        case kLdiWidth: return &r.width;
        case kLdiHeight: return &r.height;
        case kLdiPalette: return &r.palette;
        case kLdiPlanes: return &r.planes;
        case kLdiColors: return &r.colors;
        case kLdiGray: return &r.gray;
        case kLdiCompressed: return &r.compressed;
        case kLdiBitsPerPixel: return &r.bitsPerPixel;
        case kLdiType: return &r.type;
        case kLdiVersion: return &r.version;
        default: return nullptr;
    }
}

}  // namespace

// The caller passes the returned pointer back when its load ends, so a load run inside another
// restores the outer one. The context is not owned and must outlive its binding.
LoadContext* LDI_Bind(LoadContext* ctx) {
    LoadContext* prev = t_bound;
    t_bound = ctx;
    return prev;
}

void LDI_SetWord(LoadRecord& r, int offset, int value) {
    if (std::int16_t* f = wordField(r, offset)) *f = clampWord(value);
}

int LDI_GetWord(const LoadRecord& r, int offset) {
    if (offset == kLdiCegDib) return r.cegDib ? 1 : -1;
    const std::int16_t* f = wordField(const_cast<LoadRecord&>(r), offset);
    return f ? *f : -1;
}

void LDI_SetSteps(int first, int last) {
    if (t_bound) t_bound->setSteps(first, last);
}

void LDI_SetWord(int offset, int value) {
    if (t_bound) LDI_SetWord(t_bound->record, offset, value);
}

void LDI_SetLong(int offset, std::int32_t value) {
    if (t_bound && offset == kLdiMemory) t_bound->record.memory = value;
}

void LDI_SetText(int offset, const std::optional<std::string>& text) {
    if (!t_bound) return;
    // An absent text becomes an empty file name, while the creator field receives the optional
    // itself.
    if (offset == kLdiFileName) t_bound->record.fileName = text.value_or(std::string());
    else if (offset == kLdiCreator) t_bound->record.creator = text;
}

void LDI_Ready() {
    if (t_bound) t_bound->ready();
}

void LDI_Progress(int step) {
    if (t_bound) t_bound->progress(step);
}

void DIB_InitHeader(DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors) {
    if (t_bound) {
        DIB_InitHeader(*t_bound, h, width, height, bits, rowBytes, colors);
        return;
    }
    DIB_FillHeader(h, width, height, bits, rowBytes, colors);
}

}  // namespace hm
