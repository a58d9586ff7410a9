#include "shell/clipboard.h"

#include "codecs/bmp.h"
#include "formats/registry.h"
#include "image/rle.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/ui.h"

namespace hm {

namespace {

constexpr MessageId kMsgPasteMemory = 8203;
constexpr MessageId kMsgRenderBitmap = 8219;
constexpr MessageId kMsgOpenClipboard = 8220;

struct Store {
    bool open = false;
    bool openable = true;
    const void* owner = nullptr;
    // Data given, by format.
    Dib dib;
    std::unique_ptr<DeviceBitmap> bitmap;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> metafile;
    bool hasDib = false, hasBitmap = false, hasPalette = false, hasMetafile = false;
    // Promises: the objects of an image record announced without data.
    const Dib* dibPromise = nullptr;
    const DeviceBitmap* bitmapPromise = nullptr;
    const std::vector<Rgb>* palettePromise = nullptr;
    std::function<void()> listener;
};

Store& store() {
    static Store s;
    return s;
}

void clearAll() {
    Store& s = store();
    s.dib.reset();
    s.bitmap.reset();
    s.palette.clear();
    s.metafile.clear();
    s.hasDib = s.hasBitmap = s.hasPalette = s.hasMetafile = false;
    s.dibPromise = nullptr;
    s.bitmapPromise = nullptr;
    s.palettePromise = nullptr;
}

// The record's objects that are promised move to the store.
void handOver(ImageRecord& r) {
    Store& s = store();
    if (s.dibPromise && s.dibPromise == &r.dib) {
        s.dib = std::move(r.dib);
        s.dibPromise = nullptr;
    }
    if (s.bitmapPromise && r.bitmap && s.bitmapPromise == r.bitmap.get()) {
        s.bitmap = std::move(r.bitmap);
        s.bitmapPromise = nullptr;
    }
    if (s.palettePromise && s.palettePromise == &r.palette) {
        s.palette = std::move(r.palette);
        r.palette.clear();
        s.palettePromise = nullptr;
    }
}

// Gives the data of a promised format (a copy of the promised object).
void render(int format) {
    Store& s = store();
    switch (format) {
        case kCfDib:
            if (s.dibPromise) {
                s.dib = s.dibPromise->clone();
                s.dibPromise = nullptr;
            }
            break;
        case kCfBitmap:
            if (s.bitmapPromise) {
                s.bitmap = s.bitmapPromise->clone();
                s.bitmapPromise = nullptr;
            }
            break;
        case kCfPalette:
            if (s.palettePromise) {
                s.palette = *s.palettePromise;
                s.palettePromise = nullptr;
            }
            break;
        default: break;
    }
}

struct WaitCursor {
    WaitCursor() { UI_WaitCursor(); }
    ~WaitCursor() { UI_RestoreCursor(); }
};

}  // namespace

void CLIP_Init() { IMG_SetReleaseHook(handOver); }

bool CLIP_Open(const void* owner) {
    Store& s = store();
    if (s.open || !s.openable) return false;
    s.open = true;
    (void)owner;
    return true;
}

void CLIP_Close() { store().open = false; }

void CLIP_Empty() { clearAll(); }

void CLIP_ExternalChange() { clearAll(); }

void CLIP_SetOpenable(bool openable) { store().openable = openable; }

bool CLIP_Has(int format) {
    const Store& s = store();
    switch (format) {
        case kCfDib: return s.hasDib;
        case kCfBitmap: return s.hasBitmap;
        case kCfPalette: return s.hasPalette;
        case kCfMetafilePict: return s.hasMetafile;
        default: return false;
    }
}

const Dib* CLIP_Dib() {
    Store& s = store();
    if (!s.hasDib) return nullptr;
    render(kCfDib);
    return s.dib ? &s.dib : nullptr;
}

const DeviceBitmap* CLIP_Bitmap() {
    Store& s = store();
    if (!s.hasBitmap) return nullptr;
    render(kCfBitmap);
    return s.bitmap.get();
}

const std::vector<Rgb>* CLIP_Palette() {
    Store& s = store();
    if (!s.hasPalette) return nullptr;
    render(kCfPalette);
    return &s.palette;
}

const std::vector<std::uint8_t>* CLIP_Metafile() {
    const Store& s = store();
    return s.hasMetafile ? &s.metafile : nullptr;
}

void CLIP_SetDib(Dib dib) {
    Store& s = store();
    s.dib = std::move(dib);
    s.dibPromise = nullptr;
    s.hasDib = true;
}

void CLIP_SetBitmap(std::unique_ptr<DeviceBitmap> bitmap) {
    Store& s = store();
    s.bitmap = std::move(bitmap);
    s.bitmapPromise = nullptr;
    s.hasBitmap = true;
}

void CLIP_SetPalette(std::vector<Rgb> palette) {
    Store& s = store();
    s.palette = std::move(palette);
    s.palettePromise = nullptr;
    s.hasPalette = true;
}

void CLIP_SetMetafile(std::vector<std::uint8_t> bytes) {
    Store& s = store();
    s.metafile = std::move(bytes);
    s.hasMetafile = true;
}

bool CLIP_HasPromises() {
    const Store& s = store();
    return s.dibPromise || s.bitmapPromise || s.palettePromise;
}

void CLIP_SetChangeListener(std::function<void()> listener) { store().listener = std::move(listener); }

namespace {

// Whether the picture a DIB header (behind a file header or not) claims is
// within the paste cap; read before anything is decoded.
bool claimWithinCap(std::span<const std::uint8_t> bytes) {
    std::size_t at = bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M' ? 14 : 0;
    if (bytes.size() < at + 12) return false;
    const std::uint8_t* p = bytes.data() + at;
    std::int64_t w, h;
    if (loadU32le(p) == 12) {
        w = loadU16le(p + 4);
        h = loadU16le(p + 6);
    } else {
        if (bytes.size() < at + 16) return false;
        w = std::int32_t(loadU32le(p + 4));
        h = std::int32_t(loadU32le(p + 8));
        if (h < 0) h = -h;
    }
    return w > 0 && h > 0 && w <= kPasteMaxSide && h <= kPasteMaxSide && w * h <= kPasteMaxPixels;
}

}  // namespace

Dib CLIP_DibFromBytes(std::span<const std::uint8_t> bytes) {
    if (!claimWithinCap(bytes)) return Dib();
    // The reader of BMP files: every header size, bit fields, top-down rows,
    // run-length coding expanded, embedded PNG or JPEG streams.
    LoadContext ctx(std::string(), &FMT_DefaultHost());
    Result<Dib> r = BMP_Read(bytes, ctx);
    if (!r) return Dib();
    Dib dib = r.take();
    // An embedded stream may hold another size than its header claims.
    if (dib.width() > std::uint32_t(kPasteMaxSide) || dib.height() > std::uint32_t(kPasteMaxSide) ||
        std::int64_t(dib.width()) * dib.height() > kPasteMaxPixels)
        return Dib();
    for (const Message& m : ctx.notes) ERR_ReportMessage(m);
    return dib;
}

bool CLIP_CanPaste() { return CLIP_Has(kCfDib) || CLIP_Has(kCfBitmap) || CLIP_Has(kCfMetafilePict); }

void CMD_Undo(ImageWindow& w) {
    WaitCursor wc;
    IMG_SwapUndo(w, true, true);
    w.host().dibChanged(w);
    w.host().fitToImage(w);
}

void CMD_Delete(ImageWindow& w) {
    WaitCursor wc;
    IMG_Clear(w);
}

void CMD_Copy(ImageWindow& w) {
    WaitCursor wc;
    if (!CLIP_Open(&w)) {
        ERR_Report(2, kMsgOpenClipboard);
        return;
    }
    CLIP_Empty();
    Store& s = store();
    s.owner = &w;
    ImageRecord& r = *w.current;
    if (!r.dib) {
        CLIP_Close();
        return;
    }
    s.hasDib = true;
    s.dibPromise = &r.dib;
    if (!r.bitmap) {
        // No display bitmap to promise: make one now, from the DIB.
        std::unique_ptr<DeviceBitmap> b = w.host().createBitmap(r.dib, r.palette);
        if (b) CLIP_SetBitmap(std::move(b));
        else ERR_Report(2, kMsgRenderBitmap);
        if (!r.palette.empty()) CLIP_SetPalette(r.palette);
    } else {
        s.hasBitmap = true;
        s.bitmapPromise = r.bitmap.get();
        if (!r.palette.empty()) {
            s.hasPalette = true;
            s.palettePromise = &r.palette;
        }
    }
    CLIP_Close();
    if (s.listener) s.listener();
}

void CMD_Cut(ImageWindow& w) {
    CMD_Copy(w);
    // The image goes even when it could not be copied: Undo brings it back.
    CMD_Delete(w);
}

bool CMD_Paste(ImageWindow& w) {
    WaitCursor wc;
    if (!CLIP_Open(&w)) return false;
    Dib pasted;
    if (const Dib* d = CLIP_Dib()) {
        if (d->header().biCompression != 0) {
            pasted = ERR_TakeOrReport(RLE_Recode(*d, kRleNone));
        } else {
            pasted = d->clone();
            std::vector<Message> notes;
            if (pasted) pasted = ERR_TakeOrReport(DIB_FixAlignment(std::move(pasted), &notes));
            for (const Message& m : notes) ERR_ReportMessage(m);
        }
        if (!pasted) {
            ERR_Report(2, kMsgPasteMemory);
            CLIP_Close();
            return false;
        }
    } else {
        // A bitmap or a metafile without a DIB comes only from other
        // programs, and the desktop bridge turns those into a DIB.
        CLIP_Close();
        return false;
    }
    CLIP_Close();
    const int bits = pasted.bitCount();
    // The picture's own colors decide Color or Gray, whatever the window
    // held before: a color table with any non-gray entry is a color picture.
    const bool color = bits == 24 || !DIB_IsGrayTable(pasted);
    IMG_ReplaceDib(w, std::move(pasted));
    ImageRecord& r = *w.current;
    r.bitDepth = std::int16_t(bits);
    r.flags |= kImgModified;
    if (color) r.flags |= kImgColor;
    else r.flags &= std::uint16_t(~kImgColor);
    return true;
}

}  // namespace hm
