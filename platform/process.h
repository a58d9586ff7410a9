// Running a helper program: an argument list (never a shell), with a time
// limit, an address-space limit and an output-file size limit set in the
// child, its standard output and error into one file, and nothing inherited
// but those. The child runs in its own process group, which is killed when
// the time runs out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hm {

struct ProcessLimits {
    int seconds = 30;                            // wall-clock time
    std::uint64_t memoryBytes = 2ull << 30;      // address space
    std::uint64_t fileBytes = 1ull << 30;        // largest file it may write
};

struct ProcessOutcome {
    bool started = false;   // false: the program could not be run at all
    bool timedOut = false;  // killed at the time limit
    int exitCode = -1;      // when it exited
    int signal = 0;         // when a signal ended it
};

// Runs argv[0] (a path) with argv and the environment `env`; standard input
// is /dev/null, standard output and error go to `outputPath` (truncated).
ProcessOutcome PROC_Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& outputPath, const ProcessLimits& limits);

// The first executable file named `name` in the folders of $PATH, or "".
std::string PROC_FindProgram(const std::string& name);

}  // namespace hm
