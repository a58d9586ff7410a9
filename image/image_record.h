// The state of one image window: the current image and one undo copy, each
// an ImageRecord that owns its DIB, its CEG companion DIB and its display
// objects. This is the window's model without any window: the host (a Qt
// widget, or nothing in the command line and tests) is told when to repaint,
// refit and refresh the status bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/dib.h"

namespace hm {

enum ImageFlag : std::uint16_t {
    kImgModified = 0x0001,
    kImgNew = 0x0002,
    kImgColor = 0x0004,  // clear: gray
    kImgRasterOrigin = 0x0010,
    kImgVectorOrigin = 0x0020,
    kImgMetafileOrigin = 0x0040,
    kImgCegOrigin = 0x0080,
};

// Field selectors (byte offsets of the record's words).
enum ImageField : int {
    kFieldFlags = 0,
    kFieldDib = 2,
    kFieldCegDib = 4,
    kFieldBitmap = 6,
    kFieldPalette = 8,
    kFieldUpdateColorsCount = 10,
    kFieldBitDepth = 12,
    kFieldCompressed = 14,
    kFieldFormatIndex = 16,
    kFieldCegEncoded = 18,
    kFieldCegMode = 20,
    kFieldScrollX = 22,
    kFieldScrollY = 24,
};

// A display object made from a DIB for fast painting; the GUI subclasses it.
class DeviceBitmap {
public:
    virtual ~DeviceBitmap() = default;
    // A copy (the clipboard hands out copies); null when none can be made.
    virtual std::unique_ptr<DeviceBitmap> clone() const { return nullptr; }
};

struct ImageRecord {
    std::uint16_t flags = 0;
    Dib dib;
    Dib cegDib;
    std::unique_ptr<DeviceBitmap> bitmap;
    std::vector<Rgb> palette;  // empty: no palette
    std::uint16_t updateColorsCount = 0;
    std::int16_t bitDepth = 0;
    std::int16_t compressed = 0;
    std::int16_t formatIndex = -1;
    std::int16_t cegEncoded = 0;
    std::int16_t cegMode = 0;
    std::int16_t scrollX = 0;
    std::int16_t scrollY = 0;

    // Copies the attribute words of `o` (not its handles: current and undo
    // never share one).
    ImageRecord() = default;
    ImageRecord(const ImageRecord&) = delete;
    ImageRecord& operator=(const ImageRecord&) = delete;
    ~ImageRecord();

    void copyWordsFrom(const ImageRecord& o);
    // Frees the DIBs and display objects (after the release hook has had
    // the chance to take the ones it holds a claim on).
    void freeContents();
};

// Called before a record's objects are freed or replaced, so that objects
// promised to the clipboard move there instead of going away.
using ImageReleaseHook = void (*)(ImageRecord&);
void IMG_SetReleaseHook(ImageReleaseHook hook);

class ImageWindow;

// What the window around the model does; every call has a do-nothing default.
class ImageWindowHost {
public:
    virtual ~ImageWindowHost() = default;
    virtual void refreshStatus(ImageWindow&) {}
    virtual void invalidate(ImageWindow&) {}
    virtual void fitToImage(ImageWindow&) {}
    virtual void realizePalette(ImageWindow&) {}
    // A device bitmap for `dib`, or null when none can be made.
    virtual std::unique_ptr<DeviceBitmap> createBitmap(const Dib&, const std::vector<Rgb>&) { return nullptr; }
    // The extension of a registry row, for retitling after Undo.
    virtual std::string formatExtension(int) { return std::string(); }
    // The add-on library's notifications.
    virtual void dibChanged(ImageWindow&) {}
    virtual void dibDeleted(ImageWindow&, const Dib&) {}
};

class ImageWindow {
public:
    explicit ImageWindow(ImageWindowHost* host = nullptr);
    ~ImageWindow();
    ImageWindow(const ImageWindow&) = delete;
    ImageWindow& operator=(const ImageWindow&) = delete;

    ImageWindowHost& host() { return host_ ? *host_ : nullHost_; }
    void setHost(ImageWindowHost* h) { host_ = h; }

    std::unique_ptr<ImageRecord> current;
    std::unique_ptr<ImageRecord> undo;
    std::string title;
    // Held status-bar refreshes (while a change of several fields runs).
    int statusHold = 0;

private:
    ImageWindowHost* host_;
    ImageWindowHost nullHost_;
};

int IMG_GetField(ImageWindow& w, int selector);
void IMG_SetField(ImageWindow& w, int selector, int value);
int IMG_TestFlag(ImageWindow& w, std::uint16_t bits);
void IMG_SetFlag(ImageWindow& w, std::uint16_t bits, bool on);

const Dib* IMG_GetDib(ImageWindow& w);
const DeviceBitmap* IMG_GetBitmap(ImageWindow& w);
const std::vector<Rgb>* IMG_GetPalette(ImageWindow& w);
Dib IMG_CopyDib(ImageWindow& w);

// Stores `dib` in the current record and builds its palette and, as the
// screen_bitmaps setting allows, its device bitmap; clears the CEG state.
void IMG_SetDib(ImageWindow& w, Dib dib);
// Installs a new image, keeping the old one for Undo (unless a batch runs or
// keep_undo is off); detects a gray color table.
void IMG_ReplaceDib(ImageWindow& w, Dib dib);
void IMG_SetCeg(ImageWindow& w, Dib dib, Dib cegDib, std::unique_ptr<DeviceBitmap> bitmap, int cegMode);
// Exchanges current and undo; the scroll position stays the window's.
void IMG_SwapUndo(ImageWindow& w, bool redraw, bool retitle);
int IMG_HasUndo(ImageWindow& w);
void IMG_DiscardUndo(ImageWindow& w);
void IMG_Clear(ImageWindow& w);

}  // namespace hm
