/*
 * Turns bracketed command strings into menu files on disk, and can send those commands itself from
 * a setup script. PM_BuildGroups reads the script and calls PM_Connect and PM_Execute; PM_Execute
 * logs a command, has parseCommand split it and passes the pieces to deleteGroup, createGroup or
 * addItem. These share g_paths for where to write and g_conv for the group that receives items.
 * Commands are refused until PM_Connect has made the base folders and opened the conversation, and
 * an item needs a created group. The slug of a name ties a group's folder, files and category
 * together.
 */
#include "install/progman.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/inf.h"
#include "install/progress.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr const char* kVendor = "huemason-";

std::string homeBased(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v) return v;
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : ".") + "/" + fallback;
}

struct Conversation {
    bool open = false;
    // Set by createGroup once both menu files are written; addItem refuses to work while it is
    // empty.
    std::string group;  // the group items are added to
};

// Taken from the environment once at start-up; a later change of the variables does not reach it.
MenuPaths g_paths = PM_DefaultMenuPaths();
Conversation g_conv;
std::vector<std::string> g_log;

// Makes the missing levels from left to right: for "/a/b", built becomes "/", then "/a", then
// "/a/b". An empty part comes from a leading or doubled slash and adds no level. A link to a
// folder is accepted as a level, because stat follows links.
bool makeFolders(const std::string& path) {
    std::string built;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty()) {
            if (built.empty()) built = path.front() == '/' ? "/" : "";
            continue;
        }
        built += (built.empty() || built.back() == '/' ? "" : "/") + part;
        struct stat st;
        if (::stat(built.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // Another process may make the folder between stat and mkdir, so EEXIST is no failure.
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string applicationsDir() { return g_paths.dataHome + "/applications"; }
std::string directoriesDir() { return g_paths.dataHome + "/desktop-directories"; }
std::string mergedDir() { return g_paths.configHome + "/menus/applications-merged"; }
std::string groupDir(const std::string& slug) { return applicationsDir() + "/" + kVendor + slug; }
std::string directoryFile(const std::string& slug) { return directoriesDir() + "/" + kVendor + slug + ".directory"; }
std::string menuFile(const std::string& slug) { return mergedDir() + "/" + kVendor + slug + ".menu"; }

bool writeText(const std::string& path, const std::string& text) {
    OutputFile out;
    if (!out.open(path, OutputFile::Links::Replace)) return false;
    out.write(text.data(), text.size());
    return out.commit();
}

// A value of type string by the Desktop Entry rules; control characters
// other than the escaped ones cannot be stored and are dropped.
std::string escapeValue(const std::string& s) {
    // A space is escaped only at the start, where a reader of the file would strip it: " a b"
    // becomes "\sa b".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
    return out;
}

std::string escapeXml(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
    return out;
}

// lstat does not follow links, so a link to a folder is not a real folder here. The group
// functions rely on this to work only in a folder of their own.
bool isRealFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reports true even when nothing was there, so deleting an absent group is no error.
bool deleteGroup(const std::string& group) {
    std::string slug = PM_Slug(group);
    std::string dir = groupDir(slug);
    if (isRealFolder(dir)) {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                struct stat st;
                std::string path = dir + "/" + name;
                // Removes only non-folders with something before ".desktop" in the name. If
                // anything else is in the folder, the rmdir below fails and the folder stays.
                if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0 &&
                    ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                    ::unlink(path.c_str());
            }
            ::closedir(d);
        }
        ::rmdir(dir.c_str());
    }
    ::unlink(directoryFile(slug).c_str());
    ::unlink(menuFile(slug).c_str());
    // With no current group, additem is refused until the next creategroup.
    if (lowerAscii(g_conv.group) == lowerAscii(group)) g_conv.group.clear();
    return true;
}

// Serves new and existing groups: a folder already there keeps its items, while both menu files
// are written again. Only the last folder level is made, so PM_Connect must have made its parent
// before.
bool createGroup(const std::string& group) {
    std::string slug = PM_Slug(group);
    std::string dir = groupDir(slug);
    // A link in place of the group's folder would send the items elsewhere.
    if (exists(dir) && !isRealFolder(dir)) return false;
    if (!isRealFolder(dir) && ::mkdir(dir.c_str(), 0755) != 0) return false;
    std::string directory = "[Desktop Entry]\nType=Directory\nName=" + escapeValue(group) + "\n";
    // The Include category must match the Categories line that addItem writes, and the Directory
    // entry must match the name built by directoryFile. If either pair differs, the menu loses the
    // items or the group's title.
    std::string menu =
        "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
        "<Menu>\n"
        "  <Name>Applications</Name>\n"
        "  <Menu>\n"
        "    <Name>" + escapeXml(group) + "</Name>\n"
        "    <Directory>" + kVendor + slug + ".directory</Directory>\n"
        "    <Include>\n"
        "      <Category>X-Huemason-" + slug + "</Category>\n"
        "    </Include>\n"
        "  </Menu>\n"
        "</Menu>\n";
    if (!writeText(directoryFile(slug), directory) || !writeText(menuFile(slug), menu)) return false;
    g_conv.group = group;
    return true;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Writes one .desktop file into the current group's folder. Titles with the same slug get numbered
// names, "view.desktop", then "view-2.desktop", up to "view-999.desktop"; after that the item is
// refused.
bool addItem(const std::string& program, const std::string& title, const std::string& icon, const std::string& index) {
    if (g_conv.group.empty()) return false;
    std::string slug = PM_Slug(g_conv.group);
    std::string dir = groupDir(slug);
    if (!isRealFolder(dir)) return false;
    std::string base = PM_Slug(title), path;
    for (int n = 1; n < 1000 && path.empty(); ++n) {
        std::string candidate = dir + "/" + base + (n == 1 ? "" : "-" + std::to_string(n)) + ".desktop";
        if (!exists(candidate)) path = candidate;
    }
    if (path.empty()) return false;
    std::string folder = folderOf(program);
    // PM_ExecValue has already applied escapeValue to its result, so the Exec value must not be
    // escaped again here.
    std::string text = "[Desktop Entry]\nType=Application\nName=" + escapeValue(title) +
                       "\nExec=" + PM_ExecValue(program) + "\nPath=" + escapeValue(folder) + "\n";
    if (!icon.empty()) {
        std::string name = icon;
        for (char& c : name)
            if (c == '\\') c = '/';
        text += "Icon=" + escapeValue(folder + "/" + FILE_BaseName(name)) + "\n";
    }
    text += "X-Huemason-IconIndex=" + escapeValue(index) + "\n";
    text += "Categories=X-Huemason-" + slug + ";\n";
    return writeText(path, text);
}

// Splits "name(args)" of a bracketed command at its unquoted commas.
bool parseCommand(const std::string& command, std::string& name, std::vector<std::string>& args) {
    // These checks keep the substring lengths below from wrapping: the first "(" then lies between
    // index 1 and size - 3.
    if (command.size() < 4 || command.front() != '[' || command.compare(command.size() - 2, 2, ")]") != 0) return false;
    std::size_t open = command.find('(');
    if (open == std::string::npos) return false;
    name = lowerAscii(command.substr(1, open - 1));
    std::string inner = command.substr(open + 1, command.size() - open - 3);
    if (name == "additem") {
        // The title is the one quoted argument; a comma in the program's path
        // must not split it.
        std::size_t q1 = inner.find(",\"");
        if (q1 == std::string::npos) return false;
        std::size_t q2 = inner.find("\",", q1 + 2);
        if (q2 == std::string::npos) return false;
        std::size_t last = inner.rfind(',');
        if (last <= q2 + 1) return false;
        // For p,"T, U",i,0 the values are q1 = 1, q2 = 7 and last = 10, which gives p, then T, U
        // with its comma, then i, then 0.
        args = {inner.substr(0, q1), inner.substr(q1 + 2, q2 - q1 - 2), inner.substr(q2 + 2, last - q2 - 2),
                inner.substr(last + 1)};
        return true;
    }
    // Splitting at the last comma lets a group name hold commas itself. Either way args gets at
    // least one element, so PM_Execute can read args[0] unchecked.
    std::size_t comma = inner.rfind(',');
    if (name == "showgroup" && comma != std::string::npos) args = {inner.substr(0, comma), inner.substr(comma + 1)};
    else args = {inner};
    return true;
}

}  // namespace

MenuPaths PM_DefaultMenuPaths() {
    return {homeBased("XDG_DATA_HOME", ".local/share"), homeBased("XDG_CONFIG_HOME", ".config")};
}

void PM_SetMenuPaths(const MenuPaths& paths) { g_paths = paths; }
const MenuPaths& PM_GetMenuPaths() { return g_paths; }

std::vector<std::string>& PM_CommandLog() { return g_log; }

bool PM_Connected() { return g_conv.open; }

// An open conversation is reused, so groups can be built one after another. The result is that of
// creategroup alone, and a failed creation leaves the conversation open.
bool PM_Connect(const std::string& group, bool replace) {
    if (!g_conv.open) {
        if (!makeFolders(applicationsDir()) || !makeFolders(directoriesDir()) || !makeFolders(mergedDir()))
            return false;
        g_conv = Conversation{};
        g_conv.open = true;
    }
    if (replace) PM_Execute("[deletegroup(" + group + ")]");
    return PM_Execute("[creategroup(" + group + ")]");
}

bool PM_Execute(const std::string& command) {
    if (!g_conv.open) return false;
    // Logged before parsing, so malformed and failed commands are in the transcript too; one sent
    // while no conversation is open is not.
    g_log.push_back(command);
    std::string name;
    std::vector<std::string> args;
    if (!parseCommand(command, name, args)) return false;
    if (name == "deletegroup") return deleteGroup(args[0]);
    if (name == "creategroup") return createGroup(args[0]);
    if (name == "additem" && args.size() == 4) return addItem(args[0], args[1], args[2], args[3]);
    if (name == "showgroup") return isRealFolder(groupDir(PM_Slug(args[0])));
    if (name == "exitprogman") return true;
    return false;
}

void PM_Close() { g_conv = Conversation{}; }

std::string PM_ProgmanIniPath() {
    if (const char* d = std::getenv("HUEMASON_CONFIG_DIR"); d && *d) return std::string(d) + "/progman.ini";
    return homeBased("XDG_CONFIG_HOME", ".config") + "/huemason/progman.ini";
}

// Goes through the group section three times: first to build the groups with their items, then to
// show those whose second field is empty, last to make the first group with a filled second field
// current again. All passes share one limit, so the later ones stop where the first did. The
// window placement is written even without a script.
void PM_BuildGroups(const GroupBuild& build) {
    const int w = build.screenWidth, h = build.screenHeight;
    char placement[64];
    // A 640 by 480 screen has margins of 64 and 48, which gives "64 48 576 384 1".
    std::snprintf(placement, sizeof placement, "%d %d %d %d 1", w / 10, h / 10, w - w / 10, h - 2 * (h / 10));
    Profile ini(build.progmanIni.empty() ? PM_ProgmanIniPath() : build.progmanIni);
    ini.load();
    ini.set("Settings", "Window", placement);
    ini.save();

    if (!build.script) return;
    const InfScript& inf = *build.script;
    InfLine first = INF_FindSection(inf, STR_Load(kMsgSetupGroupsSection));
    if (!first) return;
    // Under SETUP_Run the dialog is already open, so this only raises the open count and restarts
    // the bar for the groups.
    UI_ProgressOpen();
    UI_SetStatus(kStatusLine1, STR_Load(kMsgSetupBuildingGroup));
    UI_BarSetRange(long(INF_LineCount(inf, first)));

    // A script may list any number of groups and items; the menus get at
    // most kPmMaxGroups groups of at most kPmMaxItems items each.
    std::size_t groups = 0;
    for (InfLine g = first; g && groups < kPmMaxGroups; g = INF_NextLine(inf, g), ++groups) {
        std::string group = INF_GetField(inf, g, 1).value_or("");
        UI_SetStatus(kStatusLine2, group);
        // Installing again replaces the group instead of doubling its items.
        if (group.empty() || !PM_Connect(group, true)) continue;
        std::size_t items = 0;
        for (InfLine item = INF_FindSection(inf, group); item && items < kPmMaxItems;
             item = INF_NextLine(inf, item), ++items) {
            std::string title = INF_GetField(inf, item, 1).value_or("");
            std::string program = INF_GetField(inf, item, 2).value_or("");
            std::string icon = INF_GetField(inf, item, 3).value_or("");
            std::string digits;
            // Taking at most nine digits keeps the number within int: "12x" gives 12, and "-1" or
            // an empty field gives 0.
            for (char c : INF_GetField(inf, item, 4).value_or("")) {
                if (c < '0' || c > '9' || digits.size() >= 9) break;
                digits += c;
            }
            int index = digits.empty() ? 0 : std::atoi(digits.c_str());
            // Drive and folder parts are cut off, so "1:BIN\VIEW.EXE" becomes the destination plus
            // "/VIEW.EXE".
            std::size_t cut = program.find_last_of("\\/:");
            std::string commandLine = build.destination + "/" + (cut == std::string::npos ? program : program.substr(cut + 1));
            UI_SetStatus(kStatusLine3, title);
            PM_Execute("[additem(" + commandLine + ",\"" + title + "\"," + icon + "," + std::to_string(index) + ")]");
        }
        UI_BarAdd(1);
    }
    groups = 0;
    for (InfLine g = first; g && groups < kPmMaxGroups; g = INF_NextLine(inf, g), ++groups) {
        std::optional<std::string> flag = INF_GetField(inf, g, 2);
        if (!flag || flag->empty()) PM_Execute("[showgroup(" + INF_GetField(inf, g, 1).value_or("") + ",2)]");
    }
    groups = 0;
    for (InfLine g = first; g && groups < kPmMaxGroups; g = INF_NextLine(inf, g), ++groups) {
        std::optional<std::string> flag = INF_GetField(inf, g, 2);
        if (flag && !flag->empty()) {
            PM_Execute("[creategroup(" + INF_GetField(inf, g, 1).value_or("") + ")]");
            break;
        }
    }
    PM_Execute("[exitprogman(1)]");
    PM_Close();
    UI_ProgressClose();
}

// Each run of other characters, bytes above 0x7f included, becomes one dash, with none at either
// end: "Tools & Games!" gives "tools-games". The length stops at 48. Different names can share a
// slug, which is why addItem numbers its files.
std::string PM_Slug(const std::string& name) {
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) out += char(std::tolower(u));
        else if (!out.empty() && out.back() != '-') out += '-';
        if (out.size() >= 48) break;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "entry" : out;
}

// Applies quoting first, then doubles "%" because a single one starts a field code, then calls
// escapeValue, which must come last since a reader undoes it first. The path /a b/$x becomes "/a
// b/\$x" with its quotes, and escapeValue then doubles that backslash. An empty program becomes a
// pair of quotes.
std::string PM_ExecValue(const std::string& program) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    if (program.find_first_of(reserved) == std::string::npos && !program.empty()) {
        arg = program;
    } else {
        arg = "\"";
        for (char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += "\"";
    }
    std::string out;
    for (char c : arg) out += c == '%' ? std::string("%%") : std::string(1, c);
    return escapeValue(out);
}

}  // namespace hm
