/*
 * Holds the state and rules of the open and save dialog and shows it through an installed runner.
 * FILE_Dialog builds a FileDialogModel, lets the runner work it through the methods for user
 * actions, and copies path, type flags and directory back after OK. Inside the model pattern_
 * drives the lists: selectFormat and ok() rewrite it, fillLists rereads the directory by it, and
 * updatePanel fits checked_ to the format. The dialog directory outlives a run, and the current
 * format is kept in the format registry, which the model updates as soon as the choice changes.
 */
#include "shell/file_dialog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fnmatch.h>
#include <system_error>

#include "formats/image_type.h"
#include "formats/registry.h"
#include "platform/strings.h"
#include "platform/text.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

// The position here is the depth slot used by buttons_[0] to buttons_[5], by FMT_SaveOptions and
// FMT_DepthSlot, and by kClassOf in updatePanel. A new order has to be made in all of them.
constexpr std::uint16_t kDepthOrder[] = {kTypeMono, kType16, kType256, kType16Bit, kType24Bit, kType32Bit};

std::string upper(std::string s) { return TXT_Upper(std::move(s)); }

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Starts as the process's working directory, or "/" when that cannot be read.
// FILE_SetDialogDirectory writes through the reference, so later dialogs start from the new value.
std::string& dialogDir() {
    static std::string d = [] {
        std::error_code ec;
        fs::path p = fs::current_path(ec);
        return ec ? std::string("/") : p.string();
    }();
    return d;
}

FileDialogRunner& runner() {
    static FileDialogRunner r;
    return r;
}

// The last component of a path and where it starts.
std::size_t nameStart(const std::string& p) {
    std::size_t s = p.find_last_of('/');
    return s == std::string::npos ? 0 : s + 1;
}

bool isDirectory(const std::string& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::uint16_t FILE_DepthBit(int bitDepth) {
    switch (bitDepth) {
        case 1: return kTypeMono;
        case 4: return kType16;
        case 8: return kType256;
        case 16: return kType16Bit;
        case 24: return kType24Bit;
        case 32: return kType32Bit;
        default: return 0;
    }
}

int FILE_DepthOfBit(std::uint16_t bit) {
    switch (bit & kTypeDepthMask) {
        case kTypeMono: return 1;
        case kType16: return 4;
        case kType256: return 8;
        case kType16Bit: return 16;
        case kType24Bit: return 24;
        case kType32Bit: return 32;
        default: return 0;
    }
}

bool FILE_MatchPattern(const std::string& name, const std::string& pattern) {
    // "*.PCX; *.PCC" is tried as "*.PCX", then as "*.PCC". The last entry sets start to size() +
    // 1, which ends the loop.
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find(';', start);
        if (end == std::string::npos) end = pattern.size();
        std::string one = trim(pattern.substr(start, end - start));
        // FNM_PERIOD keeps wildcards from matching a leading dot, so "*.pcx" does not match
        // ".a.pcx".
        if (!one.empty() && ::fnmatch(one.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string FILE_ResolveName(const std::string& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    // An upper-case name (as DOS programs, old lists and scripts write
    // them) that does not exist: the directory's entry of that name in any
    // case. Other names are taken exactly as typed.
    const std::size_t s = nameStart(path);
    const std::string dir = s ? path.substr(0, s) : std::string("./");
    const std::string want = upper(path.substr(s));
    if (want.empty() || want != path.substr(s)) return std::string();
    std::string found;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // Several entries may differ in case alone. The smallest in byte order wins, whatever
        // order the directory is read in: PIC.PCX takes Pic.pcx before pic.pcx.
        if (upper(n) == want && (found.empty() || n < found)) found = n;
    }
    return found.empty() ? std::string() : path.substr(0, s) + found;
}

const std::string& FILE_DialogDirectory() { return dialogDir(); }
void FILE_SetDialogDirectory(const std::string& dir) { dialogDir() = dir; }

FileDialogRunner FILE_SetDialogRunner(FileDialogRunner r) {
    FileDialogRunner prev = std::move(runner());
    runner() = std::move(r);
    return prev;
}

bool FILE_Dialog(const std::string& caption, int dialogFlags, const std::string& pattern, std::string& path,
                 std::uint16_t* typeFlags) {
    if (!runner()) return false;
    FileDialogModel m(caption, dialogFlags, pattern, path, typeFlags ? *typeFlags : 0);
    // The caller's path and flags are written only after OK. The model sets the load or save
    // format while the dialog runs, so that choice outlasts a cancel.
    if (!runner()(m)) return false;
    path = m.resultPath();
    if (typeFlags) *typeFlags = m.checked();
    FILE_SetDialogDirectory(m.directory());
    return true;
}

FileDialogModel::FileDialogModel(std::string caption, int flags, std::string pattern, std::string path,
                                 std::uint16_t typeFlags, std::string directory)
    : caption_(std::move(caption)), flags_(flags), pattern_(std::move(pattern)),
      dir_(directory.empty() ? FILE_DialogDirectory() : std::move(directory)) {
    // A save starts in the directory of the given name: "/a.pcx" gives "/", and "sub/a.pcx" is
    // looked up under dir_. A directory that does not exist leaves dir_ as it was.
    if (isSave()) {
        const std::size_t s = nameStart(path);
        if (s) {
            std::string d = path.substr(0, s - 1);
            if (d.empty()) d = "/";
            if (d[0] != '/') d = dir_ + "/" + d;
            if (isDirectory(d)) dir_ = fs::path(d).lexically_normal().string();
        }
        name_ = path.substr(s);
    }
    // updatePanel reaches the buttons by position: 0 to 5 are the depths, 6 is Color, 7 Gray and 8
    // Compressed. The order of the pushes has to stay.
    static const char* const kDepthText[] = {"&Monochrome Bitmap", "&16-Color Bitmap", "&256-Color Bitmap",
                                             "1&6-Bit Bitmap", "2&4-Bit Bitmap", "&32-Bit Bitmap"};
    for (int i = 0; i < 6; ++i) buttons_.push_back(TypeButton{kDepthOrder[i], kDepthText[i], true, true});
    buttons_.push_back(TypeButton{kTypeColor, "&Color", true, true});
    buttons_.push_back(TypeButton{kTypeGray, "Gray", true, true});
    buttons_.push_back(TypeButton{kTypeCompressed, "Compressed", true, true});

    fillLists();
    if (isSave() && !name_.empty()) {
        edit_ = name_;
        auto it = std::find(files_.begin(), files_.end(), name_);
        selectedFile_ = it == files_.end() ? -1 : int(it - files_.begin());
    } else if (!(flags_ & kFdKeepTyped) || path.empty()) {
        edit_ = pattern_;
    } else {
        edit_ = path;
    }
    // Has to be set before selectFormat below, whose updatePanel fits these flags to the format.
    checked_ = typeFlags;

    for (int i = 0; i < FMT_Count(); ++i)
        if (isSave() ? FMT_CanSave(i) : FMT_CanLoad(i)) rows_.push_back(i);
    const int current = isSave() ? FMT_GetSaveFormat() : FMT_GetLoadFormat();
    int sel = -1;
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (rows_[k] == current) sel = int(k);
    // A current format that is not in the combo gives way to the first row, which selectFormat
    // then makes current. With no rows, currentRow() stays -1.
    if (sel < 0 && !rows_.empty()) sel = 0;
    if (sel >= 0) selectFormat(sel);
}

std::string FileDialogModel::okText() const {
    if (isSave()) return STR_Load(kMsgSaveButton);
    if (flags_ & kFdOpenButton) return STR_Load(kMsgOpenButton);
    return "Ok";
}

const TypeButton* FileDialogModel::button(std::uint16_t bit) const {
    for (const TypeButton& b : buttons_)
        if (b.bit == bit) return &b;
    return nullptr;
}

void FileDialogModel::setPattern(const std::string& text) {
    pattern_ = text;
    // The companions that share a format's reader.
    static const char* const kExtra[][2] = {{"PCX", "; *.PCC"}, {"MCP", "; *.MAC"}, {"RAS", "; *.RS"}};
    const std::string ext = upper(patternExtension());
    // The first extension of the pattern decides: "*.PCX" becomes "*.PCX; *.PCC". Looking for the
    // companion first keeps the repeated calls from fillLists from adding it twice.
    for (const auto& e : kExtra) {
        const std::string add = e[1];
        if (ext == e[0] && upper(pattern_).find(upper(add.substr(2))) == std::string::npos) pattern_ += add;
    }
}

std::string FileDialogModel::patternExtension() const {
    std::size_t dot = pattern_.find('.');
    if (dot == std::string::npos) return std::string();
    std::size_t end = pattern_.find(';', dot);
    return trim(pattern_.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1));
}

// Works from pattern_ and dir_, so callers set these first. Old list indexes mean nothing
// afterwards, hence the reset of selectedFile_.
void FileDialogModel::fillLists() {
    setPattern(pattern_);
    // A directory part of the pattern becomes the current directory.
    const std::size_t s = nameStart(pattern_);
    if (s) {
        std::string d = pattern_.substr(0, s - 1);
        if (d.empty()) d = "/";
        if (d[0] != '/') d = dir_ + "/" + d;
        if (isDirectory(d)) dir_ = fs::path(d).lexically_normal().string();
        pattern_ = pattern_.substr(s);
    }
    files_.clear();
    dirs_.clear();
    selectedFile_ = -1;
    if (dir_ != "/") dirs_.push_back("..");
    std::error_code ec;
    std::vector<std::string> f, d;
    for (auto it = fs::directory_iterator(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // A separate error code, so that an entry whose type cannot be read does not end the loop;
        // it is then matched as a file.
        std::error_code e2;
        if (it->is_directory(e2)) d.push_back(n);
        else if (FILE_MatchPattern(n, pattern_)) f.push_back(n);
    }
    std::sort(f.begin(), f.end());
    std::sort(d.begin(), d.end());
    files_ = std::move(f);
    dirs_.insert(dirs_.end(), d.begin(), d.end());
}

// Cuts the name at its first dot: "photo.pcx" with GIF becomes "photo.GIF". An extension that
// differs in case alone stays as typed, and empty or wildcard names are left alone.
void FileDialogModel::setNameExtension(const std::string& ext) {
    if (name_.empty() || name_.find('*') != std::string::npos) return;
    std::size_t dot = name_.find('.');
    if (dot != std::string::npos && upper(name_.substr(dot + 1)) == upper(ext)) return;
    name_ = (dot == std::string::npos ? name_ : name_.substr(0, dot)) + "." + ext;
}

// Stores the format in the registry at once, not at OK. formatSel_ is set before updatePanel,
// which finds the row through currentRow(), and edit_ after fillLists, which may add a companion
// to the pattern.
void FileDialogModel::selectFormat(int comboIndex) {
    if (comboIndex < 0 || comboIndex >= int(rows_.size())) return;
    formatSel_ = comboIndex;
    const int row = rows_[std::size_t(comboIndex)];
    const std::string ext = FMT_GetExtension(row);
    pattern_ = "*." + ext;
    fillLists();
    if (isSave()) {
        setNameExtension(ext);
        edit_ = name_.empty() ? pattern_ : name_;
        FMT_SetSaveFormat(row);
    } else {
        edit_ = pattern_;
        FMT_SetLoadFormat(row);
    }
    updatePanel(true);
}

void FileDialogModel::updatePanel(bool formatChange) {
    const int row = currentRow();
    auto opt = [&](int slot) { return row < 0 ? std::uint8_t(0) : FMT_SaveOptions(row, slot); };
    if (formatChange) {
        const bool ceg = row == kFmtCeg || row == kFmtCeb;
        static const MessageId kCegText[] = {kMsgCegSave700, kMsgCegSave2048, kMsgCegSave7000, kMsgCegSave700000};
        static const MessageId kPlainText[] = {kMsgSaveMonochrome, kMsgSave16Color, kMsgSave256Color, kMsgSave16Bit};
        for (int d = 0; d < 6; ++d) {
            TypeButton& b = buttons_[std::size_t(d)];
            if (d < 4) b.text = STR_Load(ceg ? kCegText[d] : kPlainText[d]);
            b.visible = !(ceg && d >= 4);
            b.enabled = opt(d) != 0;
        }
    }
    // The first pass looks at the checked depth. If the format cannot store it, another depth is
    // put in, and the second pass works out Color and Compressed for that one.
    for (int pass = 0; pass < 2; ++pass) {
        int d = -1;
        for (int k = 0; k < 6; ++k)
            if (checked_ & kDepthOrder[k]) d = k;
        const std::uint8_t o = d >= 0 ? opt(d) : 0;
        buttons_[6].enabled = (o & kSaveColor) != 0;
        buttons_[7].enabled = true;
        buttons_[8].enabled = (o & kSaveCompressible) != 0;
        // kSaveCompressed forces the mark on. A depth that is merely compressible leaves the
        // user's choice alone, and one with neither flag drops the mark when the format changes.
        if (o & kSaveCompressed) checked_ |= kTypeCompressed;
        else if (formatChange && !(o & (kSaveCompressible | kSaveCompressed)))
            checked_ = std::uint16_t(checked_ & ~kTypeCompressed);
        if (d >= 0 && buttons_[std::size_t(d)].enabled) break;
        if (pass == 1) break;
        // The checked depth cannot be saved: the class the format stores
        // instead (the next deeper, else the next shallower).
        static constexpr int kClassOf[] = {1, 4, 8, 16, 24, 32};
        const int to = row < 0 ? 0 : FMT_StorableDepth(row, d >= 0 ? kClassOf[d] : 0);
        if (to == 0) break;
        const int next = FMT_DepthSlot(to);
        // Swaps the depth bits and keeps the rest: with 0x0050 checked and slot 2 returned, 0x0040
        // stays and 0x0004 comes in, giving 0x0044.
        checked_ = std::uint16_t((checked_ & ~kTypeDepthMask) | kDepthOrder[next]);
    }
    if (!buttons_[6].enabled && (checked_ & kTypeColor))
        checked_ = std::uint16_t((checked_ & ~kTypeColor) | kTypeGray);
}

// Depths form one exclusive group, Color and Gray another, and Compressed toggles. updatePanel
// then checks the result, so a click cannot remove the compressed mark where the depth has
// kSaveCompressed.
void FileDialogModel::clickType(std::uint16_t bit) {
    const TypeButton* b = button(bit);
    if (!b || !b->enabled || !b->visible) return;
    if (bit & kTypeDepthMask) checked_ = std::uint16_t((checked_ & ~kTypeDepthMask) | bit);
    else if (bit == kTypeColor || bit == kTypeGray)
        checked_ = std::uint16_t((checked_ & ~(kTypeColor | kTypeGray)) | bit);
    else checked_ ^= kTypeCompressed;
    updatePanel(false);
}

void FileDialogModel::clickFile(int index) {
    if (index < 0 || index >= int(files_.size())) return;
    selectedFile_ = index;
    edit_ = files_[std::size_t(index)];
}

// Puts the name in the edit box and no more; the directory is entered by ok().
void FileDialogModel::clickDir(int index) {
    if (index < 0 || index >= int(dirs_.size())) return;
    edit_ = dirs_[std::size_t(index)];
}

// Reads the edit box in steps: an extension may switch the format, a directory is entered, a
// wildcard refills the lists, and what remains is a file name. Stay and Beep leave the dialog
// open; Close leaves the path in result_.
FileDialogModel::Ok FileDialogModel::ok() {
    // Names are kept whole: nothing is cut to a DOS length here.
    std::string text = edit_;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty()) return Ok::Stay;

    const std::size_t ns = nameStart(text);
    const std::size_t dot = text.find('.', ns);
    const bool dotsOnly = text.substr(ns) == "." || text.substr(ns) == "..";
    if (dot != std::string::npos && !dotsOnly) {
        const std::string ext = text.substr(dot + 1);
        const int row = currentRow();
        if (row < 0 || upper(ext) != FMT_GetExtension(row)) {
            const int found = FMT_FindByExtension(ext);
            // Moves the combo selection alone; selectFormat would also overwrite edit_ and refill
            // the lists.
            auto selectRow = [&](int r) {
                for (std::size_t k = 0; k < rows_.size(); ++k)
                    if (rows_[k] == r) formatSel_ = int(k);
            };
            if (found < 0) {
                if (!ext.empty() && ext[0] != '.' && ext.find_first_of("/") == std::string::npos) {
                    // An extension of no known format changes the pattern but not the format:
                    // "a.xyz" with "*.PCX" gives "*.xyz".
                    const std::string keep = pattern_.substr(0, pattern_.find('.') == std::string::npos
                                                                    ? pattern_.size()
                                                                    : pattern_.find('.'));
                    pattern_ = (keep.empty() ? std::string("*") : keep) + "." + ext;
                }
            } else if (isSave() && FMT_CanSave(found)) {
                FMT_SetSaveFormat(found);
                selectRow(found);
                pattern_ = "*." + FMT_GetExtension(found);
                if (text.find('*') != std::string::npos) {
                    name_ = text.substr(ns);
                    fillLists();
                    edit_ = name_;
                    updatePanel(true);
                    return Ok::Stay;
                }
                name_ = text.substr(ns);
                // The dialog may close below with these type flags, so they have to fit the new
                // format by now.
                updatePanel(true);
            } else if (!isSave() && FMT_CanLoad(found)) {
                FMT_SetLoadFormat(found);
                selectRow(found);
                pattern_ = "*." + FMT_GetExtension(found);
            }
        }
    }

    const std::string full = text[0] == '/' ? text : dir_ + "/" + text;
    if (isDirectory(full)) {
        dir_ = fs::path(full).lexically_normal().string();
        // Normalizing "/home/pics/.." leaves "/home/"; the slash is dropped because names are
        // joined to dir_ with one of their own.
        if (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
        // Goes on as if the pattern had been typed, so the wildcard branch below fills the lists
        // for the new directory.
        text = pattern_;
    }
    if (text.find_first_of("*?") != std::string::npos) {
        pattern_ = text;
        fillLists();
        // A save name outlasts a change of filter or directory. Otherwise kFdKeepTyped shows the
        // text as entered, and without it the box gets pattern_ as fillLists left it.
        edit_ = (isSave() && !name_.empty()) ? name_ : ((flags_ & kFdKeepTyped) ? text : pattern_);
        return Ok::Stay;
    }

    // The name as typed; without an extension it takes the pattern's.
    std::string name = text;
    if (name.find('.', nameStart(name)) == std::string::npos) {
        const std::string ext = patternExtension();
        // With "*.PCX; *.PCC", "photo" becomes "photo.PCX". An extension with a wildcard cannot
        // complete a name.
        if (!ext.empty() && ext.find_first_of("*?") == std::string::npos) name += "." + ext;
    }
    const std::string path = name[0] == '/' ? name : dir_ + "/" + name;
    std::string resolved = FILE_ResolveName(path);
    if (resolved.empty()) {
        // Without kFdMustExist a name that resolves to nothing is taken as typed. If PIC.PCX is
        // missing but pic.pcx is there, the result is pic.pcx, for a save too.
        if (flags_ & kFdMustExist) return Ok::Beep;
        resolved = path;
    }
    result_ = fs::path(resolved).lexically_normal().string();
    return Ok::Close;
}

}  // namespace hm
