// The program's start and end without any window: the command line, the
// start command, the wait for the logo, the hand-over request a second copy
// sends, and the shutdown that writes the formats and the changed settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hm {

struct CommandLine {
    enum Start { None, Load, Batch } start = None;
    bool noLogo = false;
    std::string file;  // empty: none
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The switches "/LOAD", "/BATCH" and "/NOLOGO" are matched without regard to
// case as whole arguments; any other argument (one starting with "/" too) is
// the file, the first one winning. "/LOAD" wins over "/BATCH".
CommandLine CMD_Parse(const std::vector<std::string>& args);
// The command to post after start-up: 257 Open, 260 Batch or 0, from the
// command line, else the "startup" setting (1 Open, 2 Batch).
int CMD_StartCommand(const CommandLine& c, int startupSetting);

// The logo stays up to this long without a mouse press.
constexpr long kLogoWaitMs = 10000;

// Waits for the logo: `poll` is called until it reports a mouse press or
// `now()` passes shown + kLogoWaitMs. The clock is injected so tests do not
// wait ten seconds. Returns true when a press ended the wait.
bool LOGO_Wait(long long shownMs, const std::function<long long()>& now, const std::function<bool()>& poll);

// What a second copy sends the first one: the absolute path of an existing
// regular file, or nullopt (nothing is sent).
std::optional<std::string> SI_RequestPath(const std::string& file);
// What the first copy accepts from the socket: one request of at most
// kSiMaxRequest bytes that names an existing regular file by an absolute path.
constexpr std::size_t kSiMaxRequest = 4096;
std::optional<std::string> SI_CheckRequest(const std::string& request);
// The per-user socket path: $XDG_RUNTIME_DIR/huemason-tintor.sock, or a
// user-only folder under /tmp when the runtime folder is missing.
std::string SI_SocketPath();

// Stores the load and save formats in load_proc and save_proc (marked
// changed) and writes every changed setting; false when the profile could
// not be written.
bool APP_Shutdown();

}  // namespace hm
