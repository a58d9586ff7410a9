/*
 * Chooses file names and saves the image of a window, in place or under a new name, format and
 * color type. Save As collects the choices, converts the image, stores the new path and format in
 * the window and then goes through CMD_Save; CMD_Save in turn falls back to Save As when the
 * image's format cannot be written. Both end in CMD_WriteFile, which writes directly or through an
 * installed runner. The save format of the registry is shared state: it supplies the dialog's
 * extension and is read back after the dialog.
 */
#include "shell/file_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "addons/addon_library.h"
#include "color/ceg.h"
#include "color/convert.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "shell/file_dialog.h"
#include "shell/frame_messages.h"
#include "tasks/window_colors.h"

namespace hm {

namespace {

constexpr MessageId kMsgNameTooLong = 8237;
constexpr MessageId kMsgExtensionTooLong = 8238;
constexpr MessageId kStrLoadCaption = 19712;
constexpr MessageId kStrSaveCaption = 19713;
constexpr MessageId kStrExists = 19714;
constexpr MessageId kStrWarning = 19715;
constexpr MessageId kStrColorLoss = 19716;

// Index of the first character after the last slash, so that dots in folder names are not taken
// for extensions.
std::size_t nameStart(const std::string& p) {
    std::size_t s = p.find_last_of('/');
    return s == std::string::npos ? 0 : s + 1;
}

bool isCegRow(int row) { return row == kFmtCeg || row == kFmtCeb; }

// 0 means that the depth has no CEG mode; Save As then uses mode 5.
int cegModeOfBit(std::uint16_t bit) {
    switch (bit & kTypeDepthMask) {
        case kTypeMono: return 253;
        case kType16: return 5;
        case kType256: return 13;
        case kType16Bit: return 15;
        default: return 0;
    }
}

// Not a strict inverse of cegModeOfBit: modes 1, 5 and 9 share the 16-color bit, which leads back
// to 5.
std::uint16_t bitOfCegMode(int mode) {
    switch (mode) {
        case 253: return kTypeMono;
        case 1: case 5: case 9: return kType16;
        case 13: return kType256;
        case 15: return kType16Bit;
        default: return kType16;
    }
}

bool fileExists(const std::string& p) {
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Empty means that saves run on the calling thread.
SaveRunner g_saveRunner;

// Keeps what a save running elsewhere would show, to be shown on the
// thread that asked for the save.
class HeldReports : public FormatHost {
public:
    void report(const std::string& path, const Message& m) override { held_.emplace_back(path, m); }
    // Passes the messages on in the order they came, then forgets them.
    void showTo(FormatHost& host) {
        for (const auto& [path, m] : held_) host.report(path, m);
        held_.clear();
    }

private:
    std::vector<std::pair<std::string, Message>> held_;
};

int saveWithWaitCursor(ImageWindow& w) {
    UI_WaitCursor();
    const int ok = CMD_Save(w);
    UI_RestoreCursor();
    return ok;
}

}  // namespace

// Returns the old runner so that a caller can put it back; an empty one restores direct writing.
SaveRunner CMD_SetSaveRunner(SaveRunner runner) {
    SaveRunner previous = std::move(g_saveRunner);
    g_saveRunner = std::move(runner);
    return previous;
}

int CMD_WriteFile(int row, const std::string& path, const Dib& dib, const SaveOptions& options) {
    const FormatEntry* e = FMT_Entry(row);
    // The program's own writers share nothing and show nothing while they
    // work; what they return is shown here.
    if (!g_saveRunner || !e || !e->write) return FMT_WriteFile(row, path, dib, options) ? 1 : 0;
    HeldReports held;
    int ok = 0;
    const std::string target = path;
    // The job refers to locals of this function and `ok` is read right after, so a runner must not
    // return before the job is done.
    g_saveRunner([&] { ok = FMT_WriteFile(row, target, dib, options, &held) ? 1 : 0; });
    held.showTo(FMT_DefaultHost());
    return ok;
}

// Empty when the dialog was cancelled.
std::string CMD_ChooseOpenPath() {
    std::string path;
    const std::string pattern = "*." + FMT_GetExtension(FMT_GetLoadFormat());
    if (!FILE_Dialog(STR_Load(kStrLoadCaption), kFdMustExist | kFdNoFormatButton, pattern, path, nullptr))
        return std::string();
    return path;
}

// Returns the number of the message to show, or 0 for an acceptable name. The extension starts at
// the first dot: "photo.jpeg" has 4 characters there and is refused, and "a.tar.gz" counts as
// having 6.
int CMD_CheckName(const std::string& path) {
    const std::string name = path.substr(nameStart(path));
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && name.size() - dot - 1 > 3) return kMsgExtensionTooLong;
    if ((dot == std::string::npos ? name.size() : dot) > 12) return kMsgNameTooLong;
    return 0;
}

// Writes to the path in the window's title and returns 1 on success, 0 on failure or when a Save
// As it led to was cancelled.
int CMD_Save(ImageWindow& w) {
    ImageRecord& r = *w.current;
    const int row = r.formatIndex;
    // Also a row that only reads (an image opened from EPS, say): saving it
    // in place would fail, so it needs a format chosen.
    if (row < 0 || row >= FMT_Count() || !FMT_CanSave(row)) return CMD_SaveAs(w);
    if (!r.dib) {
        ERR_Report(2, 8234);
        return 0;
    }
    FMT_SetSaveFormat(row);
    // The CEG formats store the encoded picture, which the record keeps beside the plain one.
    const Dib& dib = isCegRow(row) ? r.cegDib : r.dib;
    const int ok = CMD_WriteFile(row, w.title, dib,
                                 SaveOptions{(r.flags & kImgColor) ? kImgColor : 0, r.compressed, r.bitDepth});
    // Only a written file makes the image unmodified; after a failure Undo and the modified mark
    // remain.
    if (ok) {
        IMG_DiscardUndo(w);
        IMG_SetFlag(w, kImgModified, false);
    }
    return ok;
}

// Nothing is written until the name, an existing file and a loss of color have been settled with
// the user. Returns 0 on cancel or failure.
int CMD_SaveAs(ImageWindow& w) {
    if (!w.current || !w.current->dib) {
        ERR_Report(2, 8234);
        return 0;
    }
    ImageRecord* r = w.current.get();
    // The dialog's starting format is the image's own, or the CEG setting for an encoded image. If
    // that cannot be written, the last save format is used, and BMP if that cannot either.
    int format = r->formatIndex >= 0 ? r->formatIndex : FMT_GetSaveFormat();
    if (r->cegEncoded) format = SET_Get(kSetCegSaveFileid);
    if (format < 0 || format >= FMT_Count() || !FMT_CanSave(format)) format = FMT_GetSaveFormat();
    if (!FMT_CanSave(format)) format = kFmtBmp;
    FMT_SetSaveFormat(format);

    // Describes the image as it is now; the dialog starts from these bits and hands back the
    // chosen ones in the same variable.
    std::uint16_t type = 0;
    if (r->cegEncoded) {
        type = std::uint16_t(kTypeColor | bitOfCegMode(r->cegMode));
    } else {
        if (r->compressed) type |= kTypeCompressed;
        type |= (r->flags & kImgColor) ? kTypeColor : kTypeGray;
        type |= FILE_DepthBit(r->bitDepth);
    }

    std::string path;
    for (;;) {
        // The offered name is rebuilt from the title on every round with the current format's
        // extension, cut at the first dot of the name: "/pics/a.b.tif" is offered as "/pics/a.bmp"
        // for BMP.
        const std::size_t s = nameStart(w.title);
        const std::size_t dot = w.title.find('.', s);
        path = (dot == std::string::npos ? w.title : w.title.substr(0, dot)) + "." +
               FMT_GetExtension(FMT_GetSaveFormat());
        if (!FILE_Dialog(STR_Load(kStrSaveCaption), kFdKeepTyped | kFdSave,
                         "*." + FMT_GetExtension(FMT_GetSaveFormat()), path, &type))
            return 0;
        if (int msg = CMD_CheckName(path)) {
            ERR_Report(2, MessageId(msg));
            continue;
        }
        if (fileExists(path)) {
            MessageBox box;
            box.caption = STR_Load(kStrWarning);
            box.text = path + STR_Load(kStrExists);
            box.icon = MsgIcon::Exclamation;
            box.buttons = MsgButtons::YesNoCancel;
            const MsgAnswer a = UI_Service().messageBox(box);
            if (a == MsgAnswer::Cancel) return 0;
            // No asks for another name, Cancel gives up the save, and Yes goes on to write over
            // the file.
            if (a == MsgAnswer::No) continue;
        }
        break;
    }

    // Read back instead of using `format`, because the dialog returns only a path and type bits
    // directly.
    const int chosen = FMT_GetSaveFormat();
    const bool color = (type & kTypeColor) != 0;
    int depth = FILE_DepthOfBit(type);
    // Type bits without a depth keep the image's present one.
    if (depth == 0) depth = r->bitDepth;
    const std::string oldTitle = w.title;

    if (isCegRow(chosen)) {
        r->formatIndex = std::int16_t(chosen);
        r->compressed = (type & kTypeCompressed) ? 1 : 0;
        const int mode = cegModeOfBit(type) ? cegModeOfBit(type) : 5;
        // An encoding already in the wanted mode is reused, which spares a second conversion.
        if (!(r->cegEncoded && r->cegDib && r->cegMode == mode)) {
            // Save As encodes without dither; the dither setting belongs to
            // the CEG Colors commands.
            if (!CEG_Convert(w, mode, 0)) return 0;
            // Fetched again because a conversion may put another record in the window.
            r = w.current.get();
        }
        // The encoding names the setting's row; the file goes to the row
        // chosen here, and the setting stays as the user set it.
        r->formatIndex = std::int16_t(chosen);
        // CMD_Save writes to the title, so the new path goes in first and the old one returns if
        // the save fails.
        w.title = path;
        const int ok = saveWithWaitCursor(w);
        // The new name is announced only once the file exists under it.
        if (ok) LIB_MDIRenameProc(FRM_WindowId(&w), w.title.c_str());
        else w.title = oldTitle;
        return ok;
    }

    // The question comes before anything changes, so that No leaves the
    // window exactly as it was.
    if (SET_Get(kSetSaveWarnColorloss) && CNV_LosesColor(w, color, depth)) {
        MessageBox box;
        box.caption = STR_Load(kStrWarning);
        box.text = STR_Load(kStrColorLoss);
        box.icon = MsgIcon::Exclamation;
        box.buttons = MsgButtons::YesNo;
        if (UI_Service().messageBox(box) != MsgAnswer::Yes) return 0;
    }
    // From here on the plain DIB is converted and written, so the image no longer counts as
    // CEG-encoded.
    r->cegEncoded = 0;
    if (!CNV_ConvertType(w, color, depth, SET_Get(kSetSaveColorcut) != 0, SET_Get(kSetSaveDither) != 0))
        return 0;
    r = w.current.get();
    // Must be set before the save: CMD_Save picks the writer by this row and would open Save As
    // again for one that cannot be written.
    r->formatIndex = std::int16_t(chosen);
    r->compressed = (type & kTypeCompressed) ? 1 : 0;

    w.title = path;
    const int ok = saveWithWaitCursor(w);
    if (ok) LIB_MDIRenameProc(FRM_WindowId(&w), w.title.c_str());
    else w.title = oldTitle;
    return ok;
}

}  // namespace hm
