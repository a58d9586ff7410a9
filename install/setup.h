// The setup program's flow: find and read the script, ask for the
// destination, check its free space, copy the files disk by disk with the
// progress shown, build the program groups and report completion. The
// questions go through the UI service, so the windowed program shows its
// dialogs and tests answer them from a queue.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "install/copy.h"
#include "install/inf.h"

namespace hm {

// Dialog numbers of the setup's questions.
enum : int { kDlgDestination = 11, kDlgDisk = 16, kDlgCopyError = 19, kDlgProgress = 400 };
// Control ids.
enum : int { kIdDestinationEdit = 200, kIdDiskPath = 11, kIdDiskLabel = 12, kIdErrorText = 4001 };
// The exit request posted to the main window.
enum : int { kCmdExitRequest = 7 };

inline constexpr const char* kSetupCaption = "Setup Application";
inline constexpr const char* kSetupDialogCaption = "dialog.caption";

struct SetupState {
    InfScript script;
    std::string scriptPath;
    CopyPlace place;  // destination, source folder, disks given at prompts
    int screenWidth = 640, screenHeight = 480;
    bool monochrome = false;
    // Lets the windows handle what is pending between files (F3, Cancel);
    // false when the program was asked to quit.
    std::function<bool()> servicePending;
    bool quit = false;
    std::string progmanIni;  // empty: PM_ProgmanIniPath()
};

// The script: "tintor.inf" (any letter case) in `currentDir`, else in `programDir`.
std::optional<std::string> SETUP_FindScript(const std::string& currentDir, const std::string& programDir);

// The whole run; 0 when the installation completed.
int SETUP_Run(SetupState& state, const std::string& currentDir, const std::string& programDir);

// The steps of the run, for the windows and the tests.
// Asks for the destination until one has room; false when the user left.
bool SETUP_AskDestination(SetupState& state);
// Copies [app.copy.appstuff]; 0 on success.
int SETUP_CopyFiles(SetupState& state);
// The copy engine's callback as the setup answers it.
int SETUP_CopyCallback(SetupState& state, int code, long number, const std::string& text);
// The error dialog's message for a copy error code about `file`.
std::string SETUP_CopyErrorText(int code, const std::string& file, std::optional<std::uint64_t> freeBytes);
// The exit request: asks whether to leave; on Yes closes the progress and
// marks the program to quit. True when the user chose to leave.
bool SETUP_ExitRequest(SetupState& state);

// The display's size and colors: $HUEMASON_DISPLAY ("640x480x8") when set.
bool SETUP_DisplayOverride(int& width, int& height, int& bits);

}  // namespace hm
