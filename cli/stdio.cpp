// Standard input and output as the IN and OUT of a conversion. The codecs
// read and write named files, so the input is taken into memory (up to a
// bound), its format found by content unless named, and handed to the reader
// as a private temporary file; the output is written to a temporary file
// and copied to standard output only once it is complete, so a failed save
// writes nothing there.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli/cli.h"
#include "formats/content.h"
#include "formats/registry.h"
#include "platform/files.h"

namespace hm::cli {

namespace {

// Far beyond any picture the program can hold (a DIB is at most 2 GB) in
// a compressed form, and a stop for an endless stream.
constexpr std::size_t kMaxStdinBytes = std::size_t(1) << 30;

}  // namespace

bool stdioName(const std::string& arg, int& row) {
    row = -1;
    if (arg == "-") return true;
    if (arg.size() < 3 || arg.compare(arg.size() - 2, 2, ":-") != 0) return false;
    row = findRow(arg.substr(0, arg.size() - 2));
    if (row < 0) row = -2;
    return true;
}

StdioSpool::StdioSpool() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/huemason-XXXXXX";
    if (::mkdtemp(pattern.data())) dir_ = pattern;
}

StdioSpool::~StdioSpool() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool StdioSpool::takeStdin(int& row) {
    if (dir_.empty()) {
        complain("cannot create a temporary folder for standard input");
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
        if (n > 0) {
            if (bytes.size() + n > kMaxStdinBytes) {
                complain("standard input is larger than " + std::to_string(kMaxStdinBytes >> 20) + " MB");
                return false;
            }
            bytes.insert(bytes.end(), buf, buf + n);
        }
        if (n < sizeof buf) break;
    }
    if (std::ferror(stdin)) {
        complain("cannot read standard input");
        return false;
    }
    if (row < 0) {
        row = FMT_FindByContent(bytes);
        if (row < 0) {
            complain(bytes.empty() ? "standard input is empty"
                                   : "standard input: format not recognised; name it as FMT:- (see 'huemason formats')");
            return false;
        }
    }
    if (!FMT_CanLoad(row)) {
        complain("standard input: the " + FMT_GetExtension(row) + " format cannot be loaded");
        return false;
    }
    OutputFile f;
    if (!f.open(inPath()) || !f.write(bytes) || !f.commit()) {
        complain("cannot store standard input in " + dir_);
        return false;
    }
    return true;
}

bool StdioSpool::giveStdout() const {
    InputFile f;
    if (!f.open(outPath())) return false;
    const std::span<const std::uint8_t> b = f.bytes();
    if (std::fwrite(b.data(), 1, b.size(), stdout) != b.size() || std::fflush(stdout) != 0) {
        complain("cannot write standard output");
        return false;
    }
    return true;
}

}  // namespace hm::cli
