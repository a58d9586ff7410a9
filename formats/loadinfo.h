// The load-information record as the add-on interface sees it: the byte
// offsets by which format plugins and the frame's messages name its fields,
// and the calls those messages make. A plugin has no load context to hand,
// so the dispatch binds the load it runs to the calling thread while the
// plugin works; the calls feed that load and do nothing when none is bound.
// The program's own readers fill their LoadContext directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codecs/codec.h"
#include "image/dib.h"
#include "platform/errors.h"

namespace hm {

using LoadInfo = LoadRecord;
using LoadInfoObserver = LoadListener;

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

// Binds `ctx` (null: none) to the calling thread; returns the previous one.
LoadContext* LDI_Bind(LoadContext* ctx);

// A record's fields by offset.
void LDI_SetWord(LoadRecord& r, int offset, int value);
int LDI_GetWord(const LoadRecord& r, int offset);

// The calls of the frame's messages, on the bound load.
void LDI_SetSteps(int first, int last);
void LDI_SetWord(int offset, int value);
void LDI_SetLong(int offset, std::int32_t value);
void LDI_SetText(int offset, const std::optional<std::string>& text);
void LDI_Ready();
void LDI_Progress(int step);

// DIB_InitHeader on the bound load (for the plugin adapter).
void DIB_InitHeader(DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors);


}  // namespace hm
