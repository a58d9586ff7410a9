// The program's own open and save dialog (resource 303, "File Open"): a name
// box, the files and folders of the current directory, the combo of formats
// and, behind "Format>>", the image-type buttons that the chosen format's
// save options allow. This is the dialog's state and its rules without any
// window; the viewer shows it as a Qt dialog and tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hm {

// ImageTypeFlags: one depth class, Color or Gray, Compressed.
enum : std::uint16_t {
    kTypeMono = 0x0001, kType16 = 0x0002, kType256 = 0x0004, kType16Bit = 0x0008, kType24Bit = 0x0010,
    kType32Bit = 0x0020, kTypeColor = 0x0040, kTypeGray = 0x0080, kTypeCompressed = 0x0100,
    kTypeDepthMask = 0x003F,
};

// Dialog flags.
enum : int {
    kFdMustExist = 0x01,
    kFdKeepTyped = 0x02,
    kFdSave = 0x04,
    kFdOpenButton = 0x08,
    kFdNoFormatButton = 0x10,
};

// Control ids of resource 303.
enum : int {
    kFdOk = 1, kFdCancel = 2, kFdEdit = 101, kFdFiles = 102, kFdDirs = 103, kFdDirText = 104,
    kFdFormatButton = 106, kFdWideMarker = 107, kFdNarrowMarker = 108, kFdFormats = 256,
    kFdTypeBase = 0xF000,  // + an ImageTypeFlags bit
};

// The depth bit of a bit depth (1, 4, 8, 16, 24, 32), 0 for others; and back.
std::uint16_t FILE_DepthBit(int bitDepth);
int FILE_DepthOfBit(std::uint16_t bit);

struct TypeButton {
    std::uint16_t bit = 0;
    std::string text;
    bool enabled = true;
    bool visible = true;
};

class FileDialogModel {
public:
    enum class Ok { Stay, Beep, Close };

    // `path`: the initial full or relative name (a save dialog starts in its
    // directory); `directory`: where relative names are looked up (empty:
    // the program's dialog directory, which the dialog keeps between runs).
    FileDialogModel(std::string caption, int flags, std::string pattern, std::string path, std::uint16_t typeFlags,
                    std::string directory = std::string());

    bool isSave() const { return (flags_ & kFdSave) != 0; }
    int flags() const { return flags_; }
    const std::string& caption() const { return caption_; }
    std::string okText() const;
    bool formatButtonEnabled() const { return (flags_ & kFdNoFormatButton) == 0; }

    const std::string& directory() const { return dir_; }
    const std::string& pattern() const { return pattern_; }
    const std::string& editText() const { return edit_; }
    bool okEnabled() const { return !edit_.empty(); }
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<std::string>& dirs() const { return dirs_; }  // "..", then names
    int selectedFile() const { return selectedFile_; }

    const std::vector<int>& formatRows() const { return rows_; }
    int formatSelection() const { return formatSel_; }  // index into formatRows, -1: none
    int currentRow() const { return formatSel_ >= 0 ? rows_[std::size_t(formatSel_)] : -1; }

    const std::vector<TypeButton>& typeButtons() const { return buttons_; }
    const TypeButton* button(std::uint16_t bit) const;
    std::uint16_t checked() const { return checked_; }
    bool wide() const { return wide_; }

    // What the user does.
    void setEditText(const std::string& text) { edit_ = text; }
    void selectFormat(int comboIndex);
    void clickType(std::uint16_t bit);
    void toggleWide() { wide_ = !wide_; }
    void clickFile(int index);
    void clickDir(int index);
    Ok ok();

    // After ok() returned Close: the chosen full path and the type flags.
    const std::string& resultPath() const { return result_; }

private:
    void fillLists();
    void updatePanel(bool formatChange);
    void setNameExtension(const std::string& ext);
    std::string patternExtension() const;
    void setPattern(const std::string& text);

    std::string caption_;
    int flags_;
    std::string pattern_;
    std::string name_;  // the save dialog's file name
    std::string edit_;
    std::string dir_;
    std::string result_;
    std::vector<std::string> files_, dirs_;
    int selectedFile_ = -1;
    std::vector<int> rows_;
    int formatSel_ = -1;
    std::vector<TypeButton> buttons_;
    std::uint16_t checked_ = 0;
    bool wide_ = false;
};

// Names matching `pattern` ("*.PCX; *.PCC"), compared without regard to case.
bool FILE_MatchPattern(const std::string& name, const std::string& pattern);
// `path` when it exists; else, when its name is in upper case and a file in
// its directory has that name in another case, that file; else empty.
std::string FILE_ResolveName(const std::string& path);

// The directory the dialog starts in (the last one it was left in).
const std::string& FILE_DialogDirectory();
void FILE_SetDialogDirectory(const std::string& dir);

// How the dialog is shown: the viewer installs a runner that shows the Qt
// dialog; tests install one that works the model. The runner returns true
// when the dialog was closed with OK.
using FileDialogRunner = std::function<bool(FileDialogModel&)>;
FileDialogRunner FILE_SetDialogRunner(FileDialogRunner runner);

// Runs the dialog: true with `path` and `typeFlags` updated on OK; false,
// both unchanged, on Cancel (or when no runner is installed).
bool FILE_Dialog(const std::string& caption, int dialogFlags, const std::string& pattern, std::string& path,
                 std::uint16_t* typeFlags);

}  // namespace hm
