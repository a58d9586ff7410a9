/*
 * Manages the current and undo records of an image window and keeps palette, device bitmap and CEG
 * state in step with the DIB. A new image goes through IMG_ReplaceDib, which moves the old record
 * to undo when allowed, then IMG_SetDib, which rebuilds what derives from the DIB and tells the
 * host. One release hook, shared by all windows, sees a record before its objects are dropped.
 * Status refreshes are suppressed while statusHold is nonzero, so a change in several steps
 * reports once.
 */
#include "image/image_record.h"

#include <cctype>

#include "platform/batch_flag.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace hm {

namespace {

// Screen-bitmap policy values.
enum { kBitmapsAlways = 0, kBitmapsNotDeep = 1, kBitmapsNever = 2 };

std::unique_ptr<ImageRecord> newRecord() {
    auto r = std::make_unique<ImageRecord>();
    return r;
}

void refresh(ImageWindow& w) {
    if (w.statusHold == 0) w.host().refreshStatus(w);
}

// Current can be null after IMG_SwapUndo on a window without an undo record, so an empty record is
// made on demand.
ImageRecord& cur(ImageWindow& w) {
    if (!w.current) w.current = newRecord();
    return *w.current;
}

}  // namespace

void ImageRecord::copyWordsFrom(const ImageRecord& o) {
    flags = o.flags;
    updateColorsCount = o.updateColorsCount;
    bitDepth = o.bitDepth;
    compressed = o.compressed;
    formatIndex = o.formatIndex;
    cegEncoded = o.cegEncoded;
    cegMode = o.cegMode;
    scrollX = o.scrollX;
    scrollY = o.scrollY;
}

namespace {
ImageReleaseHook g_releaseHook = nullptr;
}

void IMG_SetReleaseHook(ImageReleaseHook hook) { g_releaseHook = hook; }

ImageRecord::~ImageRecord() {
    // The body runs before the members are destroyed, so the hook can still move objects out.
    // After freeContents it is called again on an emptied record and must cope with null objects.
    if (g_releaseHook) g_releaseHook(*this);
}

void ImageRecord::freeContents() {
    if (g_releaseHook) g_releaseHook(*this);
    dib.reset();
    cegDib.reset();
    bitmap.reset();
    palette.clear();
}

ImageWindow::ImageWindow(ImageWindowHost* host) : host_(host) {
    current = newRecord();
    current->flags = kImgNew;
    current->formatIndex = -1;
}

ImageWindow::~ImageWindow() {
    // The host hears of the current DIB while it still exists; the undo DIB goes without this
    // notice.
    if (current && current->dib) host().dibDeleted(*this, current->dib);
}

int IMG_GetField(ImageWindow& w, int selector) {
    ImageRecord& r = cur(w);
    switch (selector) {
        case kFieldFlags: return r.flags;
        // DIBs, bitmap and palette are reported as present or absent, 1 or 0, not as values.
        case kFieldDib: return r.dib ? 1 : 0;
        case kFieldCegDib: return r.cegDib ? 1 : 0;
        case kFieldBitmap: return r.bitmap ? 1 : 0;
        case kFieldPalette: return r.palette.empty() ? 0 : 1;
        case kFieldUpdateColorsCount: return r.updateColorsCount;
        case kFieldBitDepth: return r.bitDepth;
        case kFieldCompressed: return r.compressed;
        case kFieldFormatIndex: return r.formatIndex;
        case kFieldCegEncoded: return r.cegEncoded;
        case kFieldCegMode: return r.cegMode;
        case kFieldScrollX: return r.scrollX;
        case kFieldScrollY: return r.scrollY;
        default: return 0;
    }
}

void IMG_SetField(ImageWindow& w, int selector, int value) {
    ImageRecord& r = cur(w);
    switch (selector) {
        // Values are cut to 16 bits: 70000 is stored in the flags as 4464.
        case kFieldFlags: r.flags = std::uint16_t(value); break;
        case kFieldUpdateColorsCount: r.updateColorsCount = std::uint16_t(value); break;
        case kFieldBitDepth: r.bitDepth = std::int16_t(value); break;
        case kFieldCompressed: r.compressed = std::int16_t(value); break;
        case kFieldFormatIndex: r.formatIndex = std::int16_t(value); break;
        case kFieldCegEncoded: r.cegEncoded = std::int16_t(value); break;
        case kFieldCegMode: r.cegMode = std::int16_t(value); break;
        case kFieldScrollX: r.scrollX = std::int16_t(value); break;
        case kFieldScrollY: r.scrollY = std::int16_t(value); break;
        default: break;  // handles are not set through a number
    }
    refresh(w);
}

// With several bits given, one that is set is enough for 1.
int IMG_TestFlag(ImageWindow& w, std::uint16_t bits) { return (cur(w).flags & bits) ? 1 : 0; }

void IMG_SetFlag(ImageWindow& w, std::uint16_t bits, bool on) {
    ImageRecord& r = cur(w);
    r.flags = on ? std::uint16_t(r.flags | bits) : std::uint16_t(r.flags & ~bits);
    refresh(w);
}

// The pointer refers to the DIB inside the record, so replacing the image changes or frees what it
// shows. Use IMG_CopyDib for data that must outlive that.
const Dib* IMG_GetDib(ImageWindow& w) { return cur(w).dib ? &cur(w).dib : nullptr; }
const DeviceBitmap* IMG_GetBitmap(ImageWindow& w) { return cur(w).bitmap.get(); }
const std::vector<Rgb>* IMG_GetPalette(ImageWindow& w) {
    return cur(w).palette.empty() ? nullptr : &cur(w).palette;
}
Dib IMG_CopyDib(ImageWindow& w) { return cur(w).dib.clone(); }

void IMG_SetDib(ImageWindow& w, Dib dib) {
    ImageRecord& r = cur(w);
    // The hook must run before the assignments below, which free the old DIB, palette and bitmap.
    if (g_releaseHook) g_releaseHook(r);
    r.dib = std::move(dib);
    r.palette = DIB_CreatePalette(r.dib);
    r.bitmap.reset();
    if (r.dib) {
        int policy = SET_Get(kSetScreenBitmaps);
        // Under kBitmapsNotDeep a 24-bit DIB gets no bitmap, while the shallower depths do.
        bool make = policy == kBitmapsAlways || (policy == kBitmapsNotDeep && r.dib.bitCount() != 24);
        // Without a bitmap the window paints from the DIB.
        if (make) r.bitmap = w.host().createBitmap(r.dib, r.palette);
    }
    r.cegDib.reset();
    r.cegEncoded = 0;
    r.cegMode = 0;
    refresh(w);
    // The notice comes last, when palette, bitmap and CEG fields already match the new DIB.
    w.host().dibChanged(w);
}

void IMG_ReplaceDib(ImageWindow& w, Dib dib) {
    // Held so that the refresh inside IMG_SetDib does not show a half-updated record.
    ++w.statusHold;
    const bool keep = !ERR_BatchRunning() && SET_Get(kSetKeepUndo) != 0;
    // Swapping keeps the old image without copying pixels. The former undo record becomes current
    // and is emptied for reuse, which is why its contents are freed next.
    if (keep) std::swap(w.current, w.undo);
    if (w.current) w.current->freeContents();
    else w.current = newRecord();
    // The emptied record still has the attributes of an older image; it takes those of the image
    // just replaced, so format, flags and scroll position carry over.
    if (keep && w.undo) w.current->copyWordsFrom(*w.undo);
    IMG_SetDib(w, std::move(dib));
    w.host().realizePalette(w);
    w.host().fitToImage(w);
    ImageRecord& r = *w.current;
    r.flags |= kImgModified;
    // This can clear the color flag but not set it; 24-bit images are left as they were flagged.
    if (r.dib && r.dib.bitCount() <= 8 && (r.flags & kImgColor) && DIB_IsGrayTable(r.dib))
        r.flags = std::uint16_t(r.flags & ~kImgColor);
    w.host().invalidate(w);
    // The hold is dropped first, or the refresh that follows would be skipped.
    --w.statusHold;
    refresh(w);
}

void IMG_SetCeg(ImageWindow& w, Dib dib, Dib cegDib, std::unique_ptr<DeviceBitmap> bitmap, int cegMode) {
    // This must come before the CEG fields are set, because IMG_SetDib clears them.
    IMG_ReplaceDib(w, std::move(dib));
    ImageRecord& r = cur(w);
    // A bitmap supplied by the caller wins. Otherwise one is built from the CEG DIB, but just when
    // IMG_SetDib made a bitmap, so the screen-bitmap policy is respected.
    if (bitmap) {
        r.bitmap = std::move(bitmap);
    } else if (r.bitmap && SET_Get(kSetCegDriver) && cegDib && cegDib.bitCount() == 8 &&
               cegDib.header().biClrImportant == 253) {
        // The palette is rebuilt first because the bitmap is created with it and must use the CEG
        // DIB's colors.
        r.palette = DIB_CreatePalette(cegDib);
        r.bitmap = w.host().createBitmap(cegDib, r.palette);
    }
    r.cegDib = std::move(cegDib);
    r.cegEncoded = 1;
    r.cegMode = std::int16_t(cegMode);
    refresh(w);
}

void IMG_SwapUndo(ImageWindow& w, bool redraw, bool retitle) {
    // Taken before the swap and put back after it, so the view stays in place. A second call swaps
    // the records back, which makes it a redo.
    std::int16_t sx = w.current ? w.current->scrollX : 0, sy = w.current ? w.current->scrollY : 0;
    std::swap(w.current, w.undo);
    if (w.current) {
        w.current->scrollX = sx;
        w.current->scrollY = sy;
    }
    if (retitle && w.current && w.undo && w.current->formatIndex != w.undo->formatIndex &&
        w.current->formatIndex != -1) {
        std::string ext = w.host().formatExtension(w.current->formatIndex);
        std::size_t slash = w.title.rfind('/');
        std::size_t dot = w.title.rfind('.');
        // A dot before the last slash belongs to a directory, as in "a.b/c", and leaves the title
        // alone.
        if (!ext.empty() && dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            std::string old = w.title.substr(dot + 1);
            bool lower = !old.empty();
            for (char c : old)
                if (std::isupper(static_cast<unsigned char>(c))) lower = false;
            // The case of the old extension is followed: "photo.bmp" with a new "PCX" becomes
            // "photo.pcx", while "photo.BMP" takes the host's spelling.
            if (lower)
                ext = TXT_Lower(std::move(ext));
            w.title = w.title.substr(0, dot + 1) + ext;
        }
    }
    if (redraw) w.host().invalidate(w);
    refresh(w);
}

// An undo record without a DIB, such as the one a new window leaves behind, counts as nothing to
// undo.
int IMG_HasUndo(ImageWindow& w) { return (w.current && w.undo && w.undo->dib) ? 1 : 0; }

void IMG_DiscardUndo(ImageWindow& w) { w.undo.reset(); }

void IMG_Clear(ImageWindow& w) {
    // The image moves to undo rather than being freed, so a clear can be undone. What is freed
    // next is the older undo image.
    IMG_SwapUndo(w, false, false);
    if (w.current) w.current->freeContents();
    else w.current = newRecord();
    if (w.undo) w.current->copyWordsFrom(*w.undo);
    ImageRecord& r = *w.current;
    r.dib.reset();
    r.bitmap.reset();
    r.palette.clear();
    r.cegDib.reset();
    r.cegEncoded = 0;
    w.host().invalidate(w);
    refresh(w);
}

}  // namespace hm
