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
// user-only folder under /tmp when the runtime folder is missing; "" when
// that folder is not safe (the copy then runs on its own, with no hand-over).
std::string SI_SocketPath();
// Makes `dir` a folder of this user's that no one else may enter: creates it
// 0700, or takes an existing real folder of this user's (not a link) and
// drops any access of others; false when it is anything else.
bool SI_PrivateFolder(const std::string& dir);

// The requests later copies hand over, opened one at a time. One that arrives
// while another is being opened (its error box up, say) waits its turn; a
// path already waiting is not queued again, and past `limit` waiting ones
// further requests are dropped, so a flood cannot stack up boxes.
constexpr std::size_t kSiMaxQueued = 8;
class SI_RequestQueue {
public:
    explicit SI_RequestQueue(std::function<void(const std::string&)> open, std::size_t limit = kSiMaxQueued)
        : open_(std::move(open)), limit_(limit) {}
    void request(const std::string& path);
    std::size_t dropped() const { return dropped_; }

private:
    std::function<void(const std::string&)> open_;
    std::size_t limit_;
    std::vector<std::string> waiting_;
    bool busy_ = false;
    std::size_t dropped_ = 0;
};

// Stores the load and save formats in load_proc and save_proc (marked
// changed) and writes every changed setting; false when the profile could
// not be written.
bool APP_Shutdown();

}  // namespace hm
