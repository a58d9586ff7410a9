// The load-information record: one program-wide record of what is known
// about the file being loaded (size, colors, type, version, creator) and the
// load's progress. Readers fill it while they work; the window that shows it
// observes it, and the image window created after the load reads the depth,
// gray, compression, type and CEG data from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/dib.h"
#include "platform/errors.h"

namespace hm {

// Field offsets, as the plugin and add-on interfaces name them.
enum : int {
    kLdiFileName = 0,
    kLdiWidth = 4,
    kLdiHeight = 6,
    kLdiPalette = 8,
    kLdiPlanes = 10,
    kLdiColors = 12,
    kLdiGray = 14,
    kLdiMemory = 16,  // 32-bit
    kLdiCompressed = 20,
    kLdiBitsPerPixel = 22,
    kLdiType = 24,
    kLdiVersion = 26,  // for type 2, the CEG mode
    kLdiCreator = 28,
    kLdiCegDib = 30,
};

enum : std::int16_t { kLdiTypeRaster = 0, kLdiTypeVector = 1, kLdiTypeCeg = 2, kLdiTypeMetafile = 3 };

struct LoadInfo {
    std::string fileName;
    std::int16_t width = -1, height = -1, palette = -1, planes = -1, colors = -1, gray = -1;
    std::int32_t memory = -1;
    std::int16_t compressed = -1, bitsPerPixel = -1, type = -1, version = -1;
    std::optional<std::string> creator;
    Dib cegDib;  // the CEG companion DIB of a CEG load
    std::int16_t firstStep = 0, lastStep = 0, currentStep = 0;
    bool ready = false;
};

// Told of every change, so a window (or a progress bar) can follow the load.
class LoadInfoObserver {
public:
    virtual ~LoadInfoObserver() = default;
    virtual void opened(const LoadInfo&) {}
    virtual void ready(const LoadInfo&) {}
    virtual void progress(const LoadInfo&) {}
    virtual void closed(const LoadInfo&) {}
};

void LDI_SetObserver(LoadInfoObserver* observer);  // not owned; nullptr for none

void LDI_Open(const std::string& fileName);
void LDI_Close();
void LDI_SetSteps(int first, int last);
void LDI_SetWord(int offset, int value);
void LDI_SetLong(int offset, std::int32_t value);
void LDI_SetText(int offset, const std::optional<std::string>& text);
int LDI_GetWord(int offset);
std::int32_t LDI_GetLong(int offset);
void LDI_Ready();
void LDI_Progress(int step);
// The CEG companion DIB handed over by a CEG reader, taken by the new window.
void LDI_SetCegDib(Dib dib);
Dib LDI_TakeCegDib();

const LoadInfo& LDI_Record();

// Fills a 40-byte header as DIB_FillHeader does and feeds the record: width,
// height, colors into both its palette and colors fields, biSizeImage as
// memory; then marks the information complete. Loaders that build a DIB from
// scratch use it.
void DIB_InitHeader(DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors);
// DIB_Create, then the record fed as DIB_InitHeader feeds it. An image past
// the pixel limit fails with kMsgTooManyPixels before anything is allocated.
Result<Dib> DIB_CreateForLoad(std::int64_t width, std::int64_t height, std::uint16_t bits, std::uint32_t colors);

// The most pixels a loaded image may have: the max_megapixels setting
// (values below 1 mean the default).
std::uint64_t LDI_PixelLimit();
// 0 when a width x height image is within the limit, else kMsgTooManyPixels.
// Readers that allocate buffers of their own (or through a library) ask
// before they do.
MessageId LDI_CheckPixels(std::int64_t width, std::int64_t height);
// A reader's failure for a DIB it could not create: its own message, unless
// the pixel limit refused the image.
inline MessageId LDI_CreateFailure(MessageId got, MessageId own) { return got == kMsgTooManyPixels ? got : own; }

}  // namespace hm
