/*
 * Collects facts about the machine and the program and turns them into a report that can be saved
 * or printed. SYS_LinuxFacts fills a SysFacts from /proc, the loader and the file system;
 * SYS_FieldTexts formats it into texts keyed by field number, and SYS_ReportItems puts those into
 * the message templates in report order. The file and the printout are both made from these items,
 * whose own tabs and newlines carry the layout. A fact that cannot be read mostly ends up empty,
 * zero or "unknown" and does not stop the report.
 */
#include "shell/sysinfo.h"

#include <dirent.h>
#include <dlfcn.h>
#include <langinfo.h>
#include <link.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "addons/addon_library.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "shell/status_bar.h"

namespace hm {

namespace {

std::string dirOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // "/usr/lib/x.so" gives "/usr/lib", "/x" gives "/" and a bare "x" gives ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

unsigned long long meminfoKb(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    unsigned long long v = 0;
    std::string unit;
    while (in >> name >> v) {
        // Takes the rest of the line, so entries with no unit after the number do not upset the
        // reading of the next one.
        std::getline(in, unit);
        if (name == key) return v;
    }
    return 0;
}

std::string cpuinfoValue(const std::string& key, std::string& flags) {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names in cpuinfo are padded with tabs before the colon, which must go before the
        // comparison.
        std::string name = line.substr(0, colon);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        // The value starts after the colon and one space. The length test keeps substr from
        // throwing on a line that ends at its colon.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        // Each processor repeats these lines; the first nonempty value is kept. `flags` must come
        // in empty, or it is not filled.
        if (name == key && model.empty()) model = value;
        if (name == "flags" && flags.empty()) flags = value;
    }
    return model;
}

int countProcesses() {
    DIR* d = opendir("/proc");
    if (!d) return 0;
    int n = 0;
    while (dirent* e = readdir(d)) {
        const char* s = e->d_name;
        // Process folders in /proc are the ones with all-digit names, so "1234" counts and "self"
        // does not.
        bool digits = *s != '\0';
        for (; *s; ++s) digits = digits && std::isdigit(static_cast<unsigned char>(*s));
        n += digits;
    }
    closedir(d);
    return n;
}

std::string keyboardModel() {
    std::ifstream in("/etc/default/keyboard");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("XKBMODEL=", 0) != 0) continue;
        // 9 is the length of "XKBMODEL=". The first such line decides, and a pair of quotes round
        // the value is dropped: "pc105" in quotes gives pc105.
        std::string v = line.substr(9);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// The file name of a function plugin handle: only handles the dynamic
// loader itself lists are looked at, so a stray value is never followed.
std::string moduleName(std::uintptr_t handle) {
    // A null name stands for the program itself, which gives a way into the loader's list of
    // loaded objects. The walk goes back to the head of that list before the search.
    void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (!self || dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) return {};
    while (map && map->l_prev) map = map->l_prev;
    // Relies on a handle from dlopen being the address of its link_map, as in glibc. The handle is
    // only compared, and one that is not in the list gives an empty name.
    for (; map; map = map->l_next)
        if (reinterpret_cast<std::uintptr_t>(map) == handle) return map->l_name ? map->l_name : "";
    return {};
}

std::string text(const char* templ, auto... args) {
    char buf[512];
    // Longer results are cut at 511 characters. The arguments must match the template's
    // conversions exactly, since a template passed in this way may escape the compiler's check.
    std::snprintf(buf, sizeof buf, templ, args...);
    return buf;
}

// A code page the old table knows, when the locale's character set names one.
int codePageOf(const std::string& codeset) {
    std::string digits;
    for (char c : codeset)
        if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    // The digits count only after a CP or IBM prefix: "CP850" gives 850, while "UTF-8" and
    // "ISO-8859-1" give 0.
    const bool ibm = codeset.rfind("CP", 0) == 0 || codeset.rfind("IBM", 0) == 0;
    return ibm && !digits.empty() ? std::atoi(digits.c_str()) : 0;
}

}  // namespace

// Each source is read on its own, so one that fails leaves its field at the starting value. The
// screen, mouse and program window fields are not filled here; a caller that wants them in the
// report has to set them.
SysFacts SYS_LinuxFacts() {
    SysFacts f;
    // Zeroed, because u.machine is used further down as the CPU name even when uname has failed.
    utsname u{};
    if (uname(&u) == 0) f.kernelRelease = u.release;
    f.configDir = dirOf(PRO_DefaultPath());
    Dl_info info{};
    // The address of fopen serves only to ask the loader which object holds it; that object's
    // folder is taken as the system library folder.
    if (dladdr(reinterpret_cast<void*>(&std::fopen), &info) && info.dli_fname) f.systemLibDir = dirOf(info.dli_fname);
    f.availableKb = meminfoKb("MemAvailable:");
    f.swapFreeKb = meminfoKb("SwapFree:");
    f.freeSystemPercent = RES_FreeSystemPercent();
    f.freeLocalPercent = RES_FreeLocalPercent();
    f.processes = countProcesses();
    // The user's character set, without changing the program's own locale.
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
        f.codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    f.keyboardModel = keyboardModel();
    // Empty handles are skipped, but a handle whose name is not found still adds an empty entry
    // and so counts in field 50.
    for (int i = 0, n = LIB_CountFunctionDLLs(); i < n; ++i)
        if (std::uintptr_t h = LIB_GetFunctionDLLHandle(i)) f.functionDlls.push_back(moduleName(h));
    for (int i = 0; i < FMT_Count(); ++i)
        if (auto p = FMT_GetDllPath(i)) f.formatDlls.push_back(*p);
    std::string flags;
    f.cpuModel = cpuinfoValue("model name", flags);
    if (f.cpuModel.empty()) f.cpuModel = u.machine;
    // The spaces at both ends make this a whole-word search, so "fpu_exception" alone does not
    // match. With no flags line at all, as on processors that list their features under another
    // name, a unit is taken to be present.
    f.fpu = flags.empty() || (" " + flags + " ").find(" fpu ") != std::string::npos;
    const char* tmp = std::getenv("TMPDIR");
    f.tempDir = tmp && *tmp ? tmp : "/tmp";
    struct statvfs vfs {};
    if (statvfs(f.tempDir.c_str(), &vfs) == 0)
        f.tempFreeKb = (unsigned long long)vfs.f_bavail * vfs.f_frsize / 1024;
    char exe[4096];
    // readlink does not end the text with a null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) f.exeDir = dirOf(std::string(exe, std::size_t(n)));
    return f;
}

// SYS_ReportItems fetches its fields with at(), which throws on a missing key, so every number it
// asks for must be set here on all paths.
std::map<int, std::string> SYS_FieldTexts(const SysFacts& f) {
    std::map<int, std::string> t;
    t[10] = f.kernelRelease;
    t[11] = f.configDir;
    t[12] = f.systemLibDir;
    // Protected mode with virtual memory: the old "Enhanced" mode.
    t[13] = STR_Load(kMsgSysEnhancedMode);
    t[20] = text("%lluk", f.availableKb);
    t[21] = text("%d%%", f.freeSystemPercent);
    t[22] = text("%d%%", f.freeLocalPercent);
    t[23] = text("%lluk", f.availableKb + f.swapFreeKb);
    t[30] = text("%d", f.processes);
    t[31] = text("%d", f.programWindows);
    switch (codePageOf(f.codeset)) {
        case 437: t[40] = STR_Load(kMsgSysCodePageUsa); break;
        case 850: t[40] = STR_Load(kMsgSysCodePageInternational); break;
        case 860: t[40] = STR_Load(kMsgSysCodePagePortugal); break;
        case 861: t[40] = STR_Load(kMsgSysCodePageIceland); break;
        case 863: t[40] = STR_Load(kMsgSysCodePageFrenchCanadian); break;
        case 865: t[40] = STR_Load(kMsgSysCodePageNordic); break;
        case 0:
            // A character set that is no code page (UTF-8) is named as it is.
            t[40] = f.codeset.empty() ? STR_Load(kMsgSysUnknown) : f.codeset;
            break;
        // A numbered page outside the table, such as CP1252, is shown as unknown and not by its
        // name.
        default: t[40] = STR_Load(kMsgSysUnknown); break;
    }
    t[41] = f.keyboardModel.empty() ? STR_Load(kMsgSysUnknown) : f.keyboardModel;
    t[50] = text("%d", int(f.functionDlls.size()));
    t[51] = text("%d", int(f.formatDlls.size()));
    t[60] = f.cpuModel;
    t[61] = STR_Load(f.fpu ? kMsgSysPresent : kMsgSysNone);
    t[70] = text("%s (%lluk free)", f.tempDir.c_str(), f.tempFreeKb);
    t[72] = f.exeDir;
    t[80] = STR_Load(kMsgSysScreen);
    t[82] = text("%u mm x %u mm", unsigned(f.widthMm), unsigned(f.heightMm));
    t[83] = text("%u x %u", unsigned(f.width), unsigned(f.height));
    t[84] = text("%u", unsigned(f.bitsPerPixel));
    t[85] = text("%u", unsigned(f.planes));
    const int depth = f.bitsPerPixel * f.planes;
    const bool palette = depth <= 8;
    // A shift by 64 or more would be undefined, so depths from 63 up give 0. A depth of 24 gives
    // 16777216.
    const unsigned long long colors = depth >= 63 ? 0 : 1ull << depth;
    t[86] = text("%llu", colors);
    t[87] = text("%llu", colors);
    // The next three fields depend on the palette: a depth of 8 gives 256, 20 and 18, and a depth
    // of 24 gives 0, 0 and 24. The shift is made only for depths up to 8.
    t[88] = text("%u", palette ? 1u << depth : 0u);
    t[89] = text("%u", palette && depth == 8 ? 20u : 0u);
    t[90] = text("%u", palette ? 18u : unsigned(depth));
    t[91] = std::string("Ras;Blt;B64;DIB;Drw") + (palette ? ";Pal" : "");
    t[110] = STR_Load(!f.mouse ? kMsgSysNone : f.buttonsSwapped ? kMsgSysPresentButtonsSwapped : kMsgSysPresent);
    t[111] = text("%u ms", unsigned(f.doubleClickMs));
    return t;
}

std::vector<std::string> SYS_ReportItems(const SysFacts& f) {
    const std::map<int, std::string> t = SYS_FieldTexts(f);
    std::vector<std::string> items;
    // Fills one message template with one field's text. The items come out in the order of these
    // calls, which is the order of the report.
    auto line = [&](MessageId id, int field) { items.push_back(ERR_FormatTemplate(STR_Load(id), {t.at(field)})); };
    auto list = [&](const std::vector<std::string>& names) {
        for (const std::string& n : names) items.push_back(ERR_FormatTemplate("\t\t%s\n", {n}));
    };
    items.push_back(STR_Load(kMsgSysWindowsSection));
    line(kMsgSysWindowsVersion, 10), line(kMsgSysWindowsPath, 11), line(kMsgSysSystemPath, 12), line(kMsgSysMode, 13);
    items.push_back(STR_Load(kMsgSysMemorySection));
    line(kMsgSysLargestFreeBlock, 20), line(kMsgSysFreeSystemResources, 21);
    line(kMsgSysFreeLocalResources, 22), line(kMsgSysFreeMemory, 23);
    items.push_back(STR_Load(kMsgSysTaskSection));
    line(kMsgSysTasksRunning, 30);
    items.push_back(STR_Load(kMsgSysProgramWindows));
    items.push_back(STR_Load(kMsgSysKeyboardSection));
    line(kMsgSysCharacterTranslation, 40), line(kMsgSysKeyboardType, 41);
    items.push_back(STR_Load(kMsgSysDllSection));
    line(kMsgSysFunctionDlls, 50);
    list(f.functionDlls);
    line(kMsgSysFormatDlls, 51);
    list(f.formatDlls);
    items.push_back(STR_Load(kMsgSysHardwareSection));
    line(kMsgSysCpu, 60), line(kMsgSysMathCoprocessor, 61);
    items.push_back(STR_Load(kMsgSysDiskSection));
    line(kMsgSysTempDrive, 70), line(kMsgSysExePath, 72);
    items.push_back(STR_Load(kMsgSysDeviceSection));
    line(kMsgSysDeviceDriver, 80);
    // Ten consecutive message ids are paired with fields 82 to 91: i = 3 takes the fourth id and
    // field 85. A new entry in either run shifts the pairs after it.
    for (int i = 0; i < 10; ++i) line(MessageId(kMsgSysDeviceSize + i), 82 + i);
    items.push_back(STR_Load(kMsgSysMouseSection));
    line(kMsgSysMouse, 110), line(kMsgSysDoubleClickTime, 111);
    return items;
}

std::string SYS_ReportText(const SysFacts& f) {
    std::string s;
    // Nothing is put between the items, so line ends have to come from the items themselves.
    for (const std::string& i : SYS_ReportItems(f)) s += i;
    return s;
}

bool SYS_WriteReport(const SysFacts& f, const std::string& path) {
    OutputFile out;
    if (!out.open(path)) {
        ERR_Report(kErrError, kMsgCannotOpenOutput);
        return false;
    }
    const std::string s = SYS_ReportText(f);
    out.write(s.data(), s.size());
    // Success is decided here: the notice that the report was written appears only after the
    // commit has gone through. Failures to open and to commit give the same message.
    if (!out.commit()) {
        ERR_Report(kErrError, kMsgCannotOpenOutput);
        return false;
    }
    UI_Service().messageBox(MessageBox{"", STR_Load(kMsgSysInfoWritten), MsgIcon::None, MsgButtons::Ok});
    return true;
}

// Lays the items out from top to bottom, one text line high each, and returns 1 for a finished job
// or 0. `result` carries the state of the device: a value of 0 or less stops the loop and is
// handed to PRINT_End.
int SYS_PrintReport(const std::vector<std::string>& items, PrintDevice& dc, unsigned copies, PrintMonitor& monitor) {
    dc.setCopies(copies);
    if (!PRINT_Start(dc, STR_Load(kMsgSysInfoJob), monitor)) {
        ERR_Report(kErrError, kMsgCannotPrint);
        return 0;
    }
    const int pageHeight = dc.caps().vertRes;
    const int h = dc.textHeight();
    int y = 0;
    int result = 1;
    for (const std::string& item : items) {
        if (result <= 0) break;
        std::size_t i = 0;
        int indent = 0;
        // Leading tabs and newlines become movement and are not drawn. With h = 20, "\t\tname"
        // starts at 160, and each leading newline moves down 20.
        for (; i < item.size() && (item[i] == '\t' || item[i] == '\n'); ++i) {
            if (item[i] == '\t') indent += 4 * h;
            else y += h;
        }
        // Tested before drawing, so that no line crosses the bottom edge. With a page of 3000 and
        // h = 20, a line at 2980 still fits and one at 2981 goes to the top of a new page.
        if (y + h > pageHeight) {
            result = dc.newFrame();
            if (result <= 0) break;
            y = 0;
        }
        std::string line = item.substr(i);
        // The closing newline is dropped because the step down by h below takes its place. An item
        // with no text left still uses up one line.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty()) result = dc.drawText(indent, y, line);
        y += h;
    }
    monitor.progress(100);
    // Ends the last page, which the loop leaves open. After an error it is skipped, so the failing
    // result reaches PRINT_End unchanged.
    if (result > 0) result = dc.newFrame();
    return PRINT_End(dc, result, !monitor.keepGoing()) ? 1 : 0;
}

std::vector<std::string> SYS_TaskNames() {
    std::vector<std::string> names;
    DIR* d = opendir("/proc");
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + pid + "/comm");
        std::string name;
        // A process may end between the listing and this read. It is then left out, so there can
        // be fewer names than countProcesses reports.
        if (std::getline(in, name) && !name.empty()) names.push_back(name);
    }
    closedir(d);
    return names;
}

std::string SYS_ListTitle(int kind) {
    switch (kind) {
        case kSysListFormatDlls: return STR_Load(kMsgSysListFormatDlls);
        case kSysListFunctionDlls: return STR_Load(kMsgSysListFunctionDlls);
        // Any kind other than the two above gets the title of the task list.
        default: return STR_Load(kMsgSysListTasks);
    }
}

}  // namespace hm
