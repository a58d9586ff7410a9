#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hm {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& v) {
    std::vector<char*> p;
    for (const std::string& s : v) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

void limit(int resource, std::uint64_t value) {
    rlimit r;
    r.rlim_cur = r.rlim_max = rlim_t(value);
    setrlimit(resource, &r);
}

}  // namespace

ProcessOutcome PROC_Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& outputPath, const ProcessLimits& limits) {
    ProcessOutcome out;
    if (argv.empty()) return out;
    // Everything the child needs is made before the fork: after it the child
    // calls only what is safe between fork and exec.
    std::vector<char*> args = pointers(argv), envp = pointers(env);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (devNull < 0 || output < 0) {
        if (devNull >= 0) close(devNull);
        if (output >= 0) close(output);
        return out;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(devNull, 0);
        dup2(output, 1);
        dup2(output, 2);
        // Any other descriptor the program has open stays out of the child.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        limit(RLIMIT_AS, limits.memoryBytes);
        limit(RLIMIT_FSIZE, limits.fileBytes);
        limit(RLIMIT_CPU, std::uint64_t(limits.seconds) + 1);
        limit(RLIMIT_CORE, 0);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(devNull);
    close(output);
    if (pid < 0) return out;
    setpgid(pid, pid);  // both sides set it, so the group exists whoever runs first
    out.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return out;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            out.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    // Helpers the program started itself go with it.
    kill(-pid, SIGKILL);
    if (WIFEXITED(status)) {
        out.exitCode = WEXITSTATUS(status);
        if (out.exitCode == 127 && !out.timedOut) {
            // exec failed: the program is not there or cannot run.
            struct stat st;
            if (stat(argv[0].c_str(), &st) != 0 || access(argv[0].c_str(), X_OK) != 0) out.started = false;
        }
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    return out;
}

std::string PROC_FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry is the current folder.
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : std::string(".")) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return std::string();
}

}  // namespace hm
