/*
 * Decides what the program does at its start and end, apart from any window. The arguments become
 * a CommandLine, which together with the startup setting gives the first command to post. For the
 * hand-over between copies, SI_RequestPath prepares a path on the sending side, SI_CheckRequest
 * tests it again on the receiving side, and SI_RequestQueue opens accepted paths one after
 * another. APP_Shutdown stores the current formats before it releases them.
 */
#include "shell/startup.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "shell/frame_menu.h"
#include "shell/settings.h"

namespace hm {

namespace {

std::string upper(std::string s) { return TXT_Upper(std::move(s)); }

bool isRegularFile(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

CommandLine CMD_Parse(const std::vector<std::string>& args) {
    CommandLine c;
    bool load = false, batch = false;
    // Only the comparison uses the upper-case copy; the file keeps its spelling. "/batch a.tif
    // /load b.tif" gives Load with the file a.tif.
    for (const std::string& a : args) {
        const std::string u = upper(a);
        if (u == "/LOAD") load = true;
        else if (u == "/BATCH") batch = true;
        else if (u == "/NOLOGO") c.noLogo = true;
        else if (c.file.empty() && !a.empty()) c.file = a;
    }
    c.start = load ? CommandLine::Load : batch ? CommandLine::Batch : CommandLine::None;
    return c;
}

int CMD_StartCommand(const CommandLine& c, int startupSetting) {
    if (c.start == CommandLine::Load) return kCmdOpen;
    if (c.start == CommandLine::Batch) return kCmdBatch;
    if (startupSetting == 1) return kCmdOpen;
    if (startupSetting == 2) return kCmdBatch;
    return 0;
}

bool LOGO_Wait(long long shownMs, const std::function<long long()>& now, const std::function<bool()>& poll) {
    // The clock is tested before each poll, so once the time is up poll is not called again. The
    // loop has no pause of its own; any pacing has to come from poll.
    while (now() - shownMs < kLogoWaitMs)
        if (poll()) return true;
    return false;
}

std::optional<std::string> SI_RequestPath(const std::string& file) {
    if (file.empty() || !isRegularFile(file)) return std::nullopt;
    std::error_code ec;
    // A relative name is resolved here because the receiving copy may have another current folder.
    // The normalising after it works on the text alone and does not resolve links.
    std::filesystem::path p = std::filesystem::absolute(file, ec);
    if (ec) return std::nullopt;
    std::string s = p.lexically_normal().string();
    if (s.size() > kSiMaxRequest) return std::nullopt;
    return s;
}

std::optional<std::string> SI_CheckRequest(const std::string& request) {
    // The sender's checks are repeated because the file may have gone since, and a relative path
    // would be read against this copy's own folder.
    if (request.empty() || request.size() > kSiMaxRequest || request[0] != '/') return std::nullopt;
    if (request.find('\0') != std::string::npos || request.find('\n') != std::string::npos) return std::nullopt;
    if (!isRegularFile(request)) return std::nullopt;
    return request;
}

bool SI_PrivateFolder(const std::string& dir) {
    // A folder that already exists is no failure here; whether it will do is settled by the checks
    // on the opened folder below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Opened without following a link, so the checks and the mode fix are
    // made on the folder itself and not on what a link would name.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    // 077 covers the group and other bits: a folder with mode 0755 leaves 055, so it is set to
    // 0700, and a failure to do so refuses the folder.
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

std::string SI_SocketPath() {
    const char* x = std::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    if (x && *x && std::filesystem::is_directory(x)) {
        dir = x;
    } else {
        // Without a runtime folder the socket goes to a folder only this
        // user may enter, so no other user can pose as the first copy; when
        // the folder is not such a folder there is no hand-over at all.
        dir = "/tmp/huemason-" + std::to_string(::getuid());
        if (!SI_PrivateFolder(dir)) return std::string();
    }
    return dir + "/huemason-tintor.sock";
}

void SI_RequestQueue::request(const std::string& path) {
    // open_ may lead back into this method while it runs. The inner call then only queues its
    // path, and the loop of the outermost call opens it later.
    if (busy_) {
        for (const std::string& w : waiting_)
            if (w == path) return;
        if (waiting_.size() >= limit_) ++dropped_;
        else waiting_.push_back(path);
        return;
    }
    busy_ = true;
    open_(path);
    while (!waiting_.empty()) {
        // Copied and removed before the opening, since a nested request can append to waiting_ and
        // move its elements.
        const std::string next = waiting_.front();
        waiting_.erase(waiting_.begin());
        open_(next);
    }
    busy_ = false;
}

bool APP_Shutdown() {
    // The formats must be read before FMT_Free. Both slots are marked even when unchanged, and the
    // formats are freed even when the writing fails.
    SET_Set(kSetLoadProc, std::int16_t(FMT_GetLoadFormat()));
    SET_MarkChanged(kSetLoadProc, true);
    SET_Set(kSetSaveProc, std::int16_t(FMT_GetSaveFormat()));
    SET_MarkChanged(kSetSaveProc, true);
    const bool ok = SET_SaveChanged();
    FMT_Free();
    return ok;
}

}  // namespace hm
