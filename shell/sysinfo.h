// System information: the facts the System Info dialog shows, the text of
// each value field, the report written to "sysinfo.txt" and printed. The
// facts come from a provider, so the report is tested from fixed facts; the
// Linux provider reads the kernel, /proc, the file systems and the locale,
// and the viewer adds what only it knows (screen, mouse, its own windows).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tasks/print.h"

namespace hm {

enum : int { kSysInfoDialog = 306, kSysListDialog = 305, kSysListBox = 339 };
enum : int {
    kSysFile = 293, kSysPrint = 332, kSysListTasks = 333, kSysListFunctions = 334, kSysListFormats = 335,
    kSysShowScreen = 342, kSysShowPrinter = 343,
};
enum : int { kSysListFormatDlls = 1, kSysListFunctionDlls = 2, kSysListTaskWindows = 3 };

struct SysFacts {
    // Operating system
    std::string kernelRelease;       // uname -r
    std::string configDir;           // where the profile lives
    std::string systemLibDir;        // where the system's shared libraries live
    // Memory (kB) and resources (percent)
    unsigned long long availableKb = 0;  // MemAvailable
    unsigned long long swapFreeKb = 0;   // SwapFree
    int freeSystemPercent = 0;
    int freeLocalPercent = 0;
    // Tasks
    int processes = 0;
    int programWindows = 0;
    // Keyboard
    std::string codeset;             // nl_langinfo(CODESET)
    std::string keyboardModel;       // XKBMODEL, "" when unknown
    // Plugins
    std::vector<std::string> functionDlls;
    std::vector<std::string> formatDlls;
    // Hardware
    std::string cpuModel;
    bool fpu = true;
    // Disks
    std::string tempDir;
    unsigned long long tempFreeKb = 0;
    std::string exeDir;
    // Display
    int widthMm = 0, heightMm = 0;
    int width = 0, height = 0;
    int bitsPerPixel = 0, planes = 1;
    // Mouse
    bool mouse = true;
    bool buttonsSwapped = false;
    int doubleClickMs = 400;
};

// The facts of this machine that plain C++ can read; the display, the mouse
// and the window count are left for the viewer to fill in.
SysFacts SYS_LinuxFacts();

// The text of every value field of dialog 306, by control id.
std::map<int, std::string> SYS_FieldTexts(const SysFacts& f);

// The report's pieces in order: section headers and formatted lines, each
// ending in its newline.
std::vector<std::string> SYS_ReportItems(const SysFacts& f);
std::string SYS_ReportText(const SysFacts& f);

// Writes the report as `path` (normally "sysinfo.txt" in the current
// folder), replacing any old one only when complete; shows 1324 or 8215.
bool SYS_WriteReport(const SysFacts& f, const std::string& path = "sysinfo.txt");

// Prints the report items on `dc`, breaking pages when the next line would
// pass the page height. Returns 1 when the job was printed; failures are
// reported.
int SYS_PrintReport(const std::vector<std::string>& items, PrintDevice& dc, unsigned copies,
                    PrintMonitor& monitor);

// The names of the running processes (the tasks of "Tasks Running").
std::vector<std::string> SYS_TaskNames();

// The entries of list dialog `kind` (1 format DLLs, 2 function DLLs) and its
// title; tasks (3) are listed by the viewer.
std::string SYS_ListTitle(int kind);

}  // namespace hm
