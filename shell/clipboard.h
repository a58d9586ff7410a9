// The program's clipboard and the Edit commands. The store holds the DIB,
// the display bitmap, the palette and a metafile picture; Copy announces
// formats without data ("promises") so that nothing is duplicated until a
// reader asks. A promised object that its image is about to free is moved to
// the store instead (the image record's release hook). The viewer bridges
// the store to the desktop clipboard; pasted data from other programs comes
// in as bytes and passes the DIB gate before anything is made of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "image/image_record.h"

namespace hm {

enum ClipFormat : int { kCfBitmap = 2, kCfMetafilePict = 3, kCfDib = 8, kCfPalette = 9 };

// Installs the release hook (once; the viewer and tests call it).
void CLIP_Init();

// Open for `owner` (nullptr: the frame); false when it is open already or
// the desktop refuses (see CLIP_SetOpenable).
bool CLIP_Open(const void* owner);
void CLIP_Close();
// Drops everything and every promise; the opener becomes the owner.
void CLIP_Empty();
// Another program took the clipboard: the same as emptying it, and the
// listener is not told.
void CLIP_ExternalChange();
// Tests and the viewer: whether opening succeeds.
void CLIP_SetOpenable(bool openable);

bool CLIP_Has(int format);
// The data of a format, rendering a promise when needed; nullptr when absent.
const Dib* CLIP_Dib();
const DeviceBitmap* CLIP_Bitmap();
const std::vector<Rgb>* CLIP_Palette();
// A metafile picture, as the bytes of a placeable metafile.
const std::vector<std::uint8_t>* CLIP_Metafile();

void CLIP_SetDib(Dib dib);
void CLIP_SetBitmap(std::unique_ptr<DeviceBitmap> bitmap);
void CLIP_SetPalette(std::vector<Rgb> palette);
void CLIP_SetMetafile(std::vector<std::uint8_t> bytes);

// Whether any promise is still outstanding (for tests and the bridge).
bool CLIP_HasPromises();

// Told after every Copy that changed the store (the desktop bridge takes
// ownership of the desktop clipboard then).
void CLIP_SetChangeListener(std::function<void()> listener);

// The largest picture taken from another program: a run-length coded DIB
// of a few bytes may claim any size, so the claim itself is capped.
constexpr int kPasteMaxSide = 32767;
constexpr std::int64_t kPasteMaxPixels = 64LL * 1024 * 1024;

// A DIB made from clipboard bytes of another program (a packed DIB, or a
// BMP file with its file header): size capped, then read by the same reader
// as BMP files, so every header size (the 108- and 124-byte ones too), bit
// fields and run-length coding come out as an ordinary DIB. Null when the
// bytes are no usable DIB (the reader's failure is not reported).
Dib CLIP_DibFromBytes(std::span<const std::uint8_t> bytes);

// ------------------------------------------------------------ Edit commands
// Each runs under the wait cursor on the active image window.
void CMD_Undo(ImageWindow& w);
void CMD_Copy(ImageWindow& w);
void CMD_Cut(ImageWindow& w);
void CMD_Delete(ImageWindow& w);
// Replaces the window's image with the clipboard's; false when nothing was
// pasted.
bool CMD_Paste(ImageWindow& w);
// Whether Paste has something: a DIB, a bitmap or a metafile picture.
bool CLIP_CanPaste();

}  // namespace hm
