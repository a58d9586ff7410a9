/*
 * Runs an installation from a script, with SetupState carrying the data between the steps.
 * SETUP_Run finds and loads the script, has SETUP_AskDestination fill in the destination, then
 * calls SETUP_CopyFiles and PM_BuildGroups. During the copy, COPY_Files is given a callback that
 * leads to SETUP_CopyCallback, which asks the user, moves the progress and can change the source
 * folders. A wish to leave is kept in state.quit, which the callback and SETUP_Run both check. The
 * script must be loaded into the state before any other step, since they look up their texts and
 * sections in it.
 */
#include "install/setup.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "install/progman.h"
#include "install/progress.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/ui.h"

namespace hm {

namespace {

bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns the path with the name as spelled on disk, not as asked for. stat follows links, so a
// link to a regular file is accepted, while a folder of that name is passed over.
std::optional<std::string> findInFolder(const std::string& dir, const std::string& name) {
    if (dir.empty()) return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        if (!sameText(e->d_name, name)) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found = path;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file-name part of a script path ("1:BIN\VIEW.EXE" -> "VIEW.EXE").
std::string namePart(const std::string& path) {
    std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The leading decimal digits of a value, saturating rather than wrapping.
std::uint64_t leadingNumber(const std::string& s) {
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        unsigned d = unsigned(c - '0');
        // Tests for overflow before multiplying. The saturated result makes an absurdly large
        // space requirement fail the check in SETUP_AskDestination instead of wrapping to a small
        // one.
        if (n > (UINT64_MAX - d) / 10) return UINT64_MAX;
        n = n * 10 + d;
    }
    return n;
}

// A folder as typed: blanks around it dropped, "~" for the home folder,
// no trailing "/".
std::string cleanFolder(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    s = s.substr(b);
    // Only "~" alone or before a slash is expanded: with HOME set to "/h", "~/apps" becomes
    // "/h/apps", while "~x" stays as typed. The loop below leaves a lone "/" intact.
    if (s == "~" || s.rfind("~/", 0) == 0) {
        if (const char* h = std::getenv("HOME"); h && *h) s = std::string(h) + s.substr(1);
    }
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

MsgAnswer askToLeave() {
    MessageBox box{STR_Load(kMsgSetupErrorCaption), STR_Load(kMsgSetupNotComplete), MsgIcon::Question,
                   MsgButtons::YesNo, true};
    return UI_Service().messageBox(box);
}

void setupMessage(MessageId id, MsgIcon icon) {
    UI_Service().messageBox(MessageBox{kSetupCaption, STR_Load(id), icon, MsgButtons::Ok, false});
}

}  // namespace

std::optional<std::string> SETUP_FindScript(const std::string& currentDir, const std::string& programDir) {
    const std::string name = STR_Load(kMsgSetupScriptName);
    if (auto p = findInFolder(currentDir, name)) return p;
    return findInFolder(programDir, name);
}

// Repeats until a folder has room or the user confirms leaving; cancelling the question and then
// declining to leave asks again. The destination is stored in the state only on success.
bool SETUP_AskDestination(SetupState& state) {
    const std::string defdir = INF_Lookup(state.script, STR_Load(kMsgSetupDefDir)).value_or("");
    // A default of "~/..." is offered as the home of whoever runs setup.
    std::string offered = cleanFolder(defdir);
    for (;;) {
        UI_RestoreCursor();
        TextQuestion q;
        q.dialog = kDlgDestination;
        q.caption = INF_Translate(&state.script, kSetupDialogCaption);
        q.prompt = "Copy to:";
        q.text = offered;
        std::optional<std::string> answer = UI_Service().askText(q);
        if (!answer) {
            if (askToLeave() == MsgAnswer::Yes) return false;
            continue;
        }
        // The answer is kept as typed, so the next round offers the user's own text for
        // correction.
        offered = *answer;
        std::string dest = cleanFolder(*answer);
        std::uint64_t needed = leadingNumber(INF_Lookup(state.script, STR_Load(kMsgSetupMinSpace)).value_or(""));
        std::optional<std::uint64_t> free = COPY_FreeSpace(dest);
        // An unknown amount of free space counts as too little. A script without a minimum gives
        // needed = 0, so any known amount passes.
        if (!free || *free < needed) {
            UI_Service().messageBox(MessageBox{STR_Load(kMsgSetupErrorCaption), STR_Load(kMsgSetupNoSpace),
                                               MsgIcon::Exclamation, MsgButtons::Ok, true});
            continue;
        }
        state.place.destination = dest;
        return true;
    }
}

// Prefers the text belonging to the code itself, then for codes up to 32 a template with the
// number filled in, then a general text. The low-disk hint is added only for a write fault with
// less than 50000 bytes known to be free.
std::string SETUP_CopyErrorText(int code, const std::string& file, std::optional<std::uint64_t> freeBytes) {
    std::string text;
    int id = kMsgCopyErrorBase + code;
    if (code >= 0 && id <= 0xFFFF && STR_Find(MessageId(id))) text = STR_Load(MessageId(id));
    else if (code >= 0 && code <= 32) text = ERR_FormatTemplate(STR_Load(kMsgCopyErrorBase), {MsgArg(code)});
    else text = STR_Load(kMsgCopyErrorOther);
    text += "\n";
    if (code == kCopyWriteFault && freeBytes && *freeBytes < 50000) text += STR_Load(kMsgSetupLowDisk);
    return text + file;
}

// On Yes the dialog closes at once, while the copy learns of it through state.quit at its next
// status call.
bool SETUP_ExitRequest(SetupState& state) {
    if (askToLeave() != MsgAnswer::Yes) return false;
    UI_ProgressCloseAll();
    state.quit = true;
    return true;
}

int SETUP_CopyCallback(SetupState& state, int code, long number, const std::string& text) {
    switch (code) {
        case kCopyCbError: {
            ChoiceQuestion q;
            q.dialog = kDlgCopyError;
            q.caption = "File Copy Error";
            q.text = SETUP_CopyErrorText(int(number), text, COPY_FreeSpace(state.place.destination));
            q.buttons = {"&Retry", "&Ignore", "&Exit"};
            int a = UI_Service().askChoice(q);
            // Any answer other than the first two buttons counts as Exit.
            return a == 0 ? kCopyAnswerRetry : a == 1 ? kCopyAnswerIgnore : kCopyAnswerExit;
        }
        case kCopyCbStatus: {
            // Number 0 comes with a script line in text and shows which file is being copied; any
            // other number moves the bar by one step.
            if (number == 0) {
                std::string what = INF_GetField(text, 2).value_or("");
                // A line without a description shows its file's name.
                if (what.empty()) what = namePart(INF_GetField(text, 1).value_or(text));
                UI_SetStatus(kStatusLine2, ERR_MessageText(kMsgSetupCopying, {MsgArg(what)}));
            } else {
                UI_BarAdd(1);
            }
            // servicePending is optional. While it runs, the windows may call SETUP_ExitRequest,
            // so quit is read only afterwards.
            if (state.servicePending && !state.servicePending()) state.quit = true;
            return state.quit ? 0 : 1;
        }
        case kCopyCbInsertDisk: {
            char id = char(number);
            TextQuestion q;
            q.dialog = kDlgDisk;
            q.caption = INF_Translate(&state.script, kSetupDialogCaption);
            q.prompt = "Install needs the following disk";
            q.detail = COPY_DiskLabel(state.place, id);
            q.text = text;
            std::optional<std::string> answer = UI_Service().askText(q);
            if (!answer) return kCopyAnswerGiveUp;
            std::string folder = cleanFolder(*answer);
            // A relative answer is taken from the source folder, not from the process's current
            // folder.
            if (!folder.empty() && folder.front() != '/') folder = state.place.sourceDir + "/" + folder;
            // A disk that lives in the source folder itself moves the source
            // folder with it, as a medium changed in one drive does.
            if (COPY_DiskFolder(state.place, id) == state.place.sourceDir) state.place.sourceDir = folder;
            // The upper-case key gives "a" and "A" the same entry.
            state.place.diskFolders[char(std::toupper(static_cast<unsigned char>(id)))] = folder;
            return kCopyAnswerRetry;
        }
        case kCopyCbMayCopy: {
            // A file name that starts with "*" is answered with 0, all others with 1.
            std::string name = namePart(INF_GetField(text, 1).value_or(""));
            return !name.empty() && name.front() == '*' ? 0 : 1;
        }
        default: return 1;
    }
}

int SETUP_CopyFiles(SetupState& state) {
    const InfScript& inf = state.script;
    InfLine first = INF_FindSection(inf, STR_Load(kMsgSetupCopySection));
    if (!first) return kCopyNotFound;
    UI_SetStatus(kStatusLine1, STR_Load(kMsgSetupCopyingFiles));
    // The bar counts files, so a "#name" line counts as many steps as the section it refers to has
    // lines: "#bin" with three lines plus one plain file makes 4.
    long total = 0;
    for (InfLine l = first; l; l = INF_NextLine(inf, l)) {
        std::string source = INF_GetField(inf, l, 1).value_or("");
        if (!source.empty() && source.front() == '#') total += long(INF_LineCount(inf, INF_FindSection(inf, source.substr(1))));
        else ++total;
    }
    UI_BarSetRange(total);
    auto callback = [&state](int code, long number, const std::string& text) {
        return SETUP_CopyCallback(state, code, number, text);
    };
    for (InfLine l = first; l; l = INF_NextLine(inf, l)) {
        std::string source = INF_GetField(inf, l, 1).value_or("");
        std::string destination = INF_GetField(inf, l, 2).value_or("");
        // The first non-zero result ends the copy and is passed on, so later lines are not tried.
        if (int r = COPY_Files(state.place, source, destination, callback)) return r;
    }
    return kCopyOk;
}

int SETUP_Run(SetupState& state, const std::string& currentDir, const std::string& programDir) {
    UI_WaitCursor();
    std::optional<std::string> path = SETUP_FindScript(currentDir, programDir);
    if (!path) {
        UI_RestoreCursor();
        setupMessage(kMsgSetupNoScript, MsgIcon::Exclamation);
        return 1;
    }
    Result<InfScript> script = INF_Load(*path);
    if (!script) {
        UI_RestoreCursor();
        setupMessage(kMsgSetupNoMemory, MsgIcon::Exclamation);
        return 1;
    }
    state.script = script.take();
    state.scriptPath = *path;
    // This points into the state itself, so the state must stay where it is; a copied or moved one
    // would still point at the old script.
    state.place.script = &state.script;
    state.place.sourceDir = folderOf(*path);

    if (!SETUP_AskDestination(state)) return 1;
    // Held open across the copy and PM_BuildGroups, whose own open and close nest inside, so one
    // dialog serves both.
    UI_ProgressOpen();
    int r = SETUP_CopyFiles(state);
    // quit is checked as well because the user may have left although the copy reported success.
    // The close below does nothing if the exit request already closed the dialog.
    if (r != kCopyOk || state.quit) {
        UI_ProgressCloseAll();
        return 1;
    }
    GroupBuild build;
    build.script = &state.script;
    build.destination = state.place.destination;
    build.screenWidth = state.screenWidth;
    build.screenHeight = state.screenHeight;
    build.progmanIni = state.progmanIni;
    PM_BuildGroups(build);
    UI_ProgressClose();
    setupMessage(kMsgSetupComplete, MsgIcon::Information);
    return 0;
}

bool SETUP_DisplayOverride(int& width, int& height, int& bits) {
    const char* v = std::getenv("HUEMASON_DISPLAY");
    if (!v || !*v) return false;
    int w = 0, h = 0, b = 0;
    // Width and height are required and the third number is optional: "800x600" gives 24 bits. The
    // arguments are left untouched when the result is false.
    if (std::sscanf(v, "%dx%dx%d", &w, &h, &b) < 2 || w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    bits = b > 0 ? b : 24;
    return true;
}

}  // namespace hm
