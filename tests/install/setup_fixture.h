// A distribution folder for the setup tests: the script from
// tests/install/data (given Windows line ends), disk 1 beside it, disk 2 in
// another folder (found only through the disk prompt), an empty destination
// and private menu and configuration folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "install/progman.h"
#include "install/progress.h"

namespace hm::test {

// Every file written by spill gets this time, so an installed file that shows it has kept the time
// of its source.
inline constexpr std::time_t kDiskTime = 981173106;  // 2001-02-03 04:05:06 UTC

// A file that cannot be opened gives an empty string, not an error.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement. Mode and time are set only
    // afterwards, since a later write would change the time again. The explicit chmod makes the
    // mode independent of the umask.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    struct timespec t[2] = {{kDiskTime, 0}, {kDiskTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

inline std::string crlf(const std::string& s) {
    std::string out;
    // Expects bare line feeds; a text that already has Windows line ends would get a second
    // carriage return.
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class Distribution {
public:
    // Also resets state shared by the whole process: menu paths, command log, progress and the
    // configuration variable. The newest object therefore decides where the menus go.
    explicit Distribution(const std::string& script = "") {
        std::string t = (std::filesystem::temp_directory_path() / "hmsetupXXXXXX").string();
        // mkdtemp writes the unique name into the string itself.
        if (!::mkdtemp(t.data())) std::abort();
        root = t;
        dist = root + "/dist";
        disk2 = root + "/media/second";
        dest = root + "/target/huemason";
        menus = {root + "/data", root + "/config"};
        configDir = root + "/config/huemason";
        std::string text = script.empty() ? slurp(std::string(HM_SOURCE_DIR) + "/tests/install/data/tintor.inf") : script;
        spill(dist + "/TINTOR.INF", crlf(text));
        spill(dist + "/TINTOR", "viewer program\n", 04755);
        spill(dist + "/HUEMASON", "converter program\n", 0666);
        spill(dist + "/README.TXT", "read me\n", 0644);
        spill(dist + "/OLD.BAK", "not copied\n", 0644);
        spill(dist + "/HM.SY$", "driver\n", 0644);
        spill(disk2 + "/PLUGINS/EXEFMT.SO", std::string(100000, 'x'), 0755);
        PM_SetMenuPaths(menus);
        PM_CommandLog().clear();
        UI_Progress() = SetupProgress{};
        ::setenv("HUEMASON_CONFIG_DIR", configDir.c_str(), 1);
    }
    ~Distribution() {
        ::unsetenv("HUEMASON_CONFIG_DIR");
        PM_SetMenuPaths(PM_DefaultMenuPaths());
        // With an error code, remove_all reports a failure without throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // A copy would delete the same folder a second time.
    Distribution(const Distribution&) = delete;
    Distribution& operator=(const Distribution&) = delete;

    std::string root, dist, disk2, dest, configDir;
    MenuPaths menus;
};

}  // namespace hm::test
