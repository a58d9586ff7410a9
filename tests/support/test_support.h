// Helpers shared by the test suites: the corpus of files other programs
// wrote, reference decodes, temporary folders, pixel comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "image/dib.h"
#include "platform/ui.h"

namespace hm::test {

// The corpus folder ($HM_CORPUS, else ../shared/corpus beside the source
// tree), or "" when it is absent.
std::string corpusDir();
// Skips the running test with a message when the corpus is absent.
#define HM_REQUIRE_CORPUS()                                                  \
    do {                                                                     \
        if (::hm::test::corpusDir().empty()) GTEST_SKIP() << "corpus absent"; \
    } while (0)

// 8-bit RGB pixels, top row first.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
    bool operator==(const RgbImage&) const = default;
};

// A PNG read with libpng as 8-bit RGB (alpha dropped, composited on nothing).
std::optional<RgbImage> readPng(const std::string& path);
void writePng(const std::string& path, const RgbImage& img);
// The pixels a DIB shows, as RGB.
RgbImage dibToRgb(const Dib& dib);
// The largest absolute channel difference, or -1 when sizes differ.
int maxDifference(const RgbImage& a, const RgbImage& b);

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A shell command's exit status (-1: it did not exit) and what it printed,
// its errors included.
struct CommandRun {
    int status = -1;
    std::string out;
};
CommandRun runCommand(const std::string& command);

// Installs a recording UI service and a fresh registry for one test.
class Fixture {
public:
    Fixture();
    ~Fixture();
    RecordingUi ui;

private:
    UiService* prev_;
};

// One reader run on the file `path` as the dispatch runs a row's reader
// (its messages to the UI service, its progress to the listener set by
// observe()); 1 on success. The record it filled stays for lastRecord().
int load(ReadFn read, const std::string& path, Dib* out);
// A load through the dispatch with the current load format, keeping its record.
int loadFile(const std::string& path, Dib* out);
// One writer run as the dispatch runs it, for row `row` (its failure
// reported through the UI service); 1 on success.
int save(WriteFn write, const std::string& path, const Dib& dib, int isColor, int compressed, int bitDepth,
         int row = -1);
const LoadRecord& lastRecord();
// The DIB of a result, or a null DIB when it failed.
inline Dib orNull(Result<Dib> r) { return r ? r.take() : Dib(); }
Dib takeCeg();
void observe(LoadListener* listener);

// A DIB filled with a deterministic pattern (every pixel differs from its
// neighbours), with a color table of `colors` distinct entries for <= 8 bits.
Dib patternDib(int width, int height, int bits, std::uint32_t colors = 0);
// A pattern DIB of 1, 4 or 8 bits whose table is the gray ramp of its depth.
Dib grayRampDib(int width, int height, int bits);

// Runs the huemason command with arguments (standard input from the file
// `input`, when given); returns its exit status and collects its stdout and
// stderr.
struct CliResult {
    int status = -1;
    std::string out, err;
};
// `addressSpace` (bytes, 0: none) limits the command's memory, to show that
// it never asks for more.
// `input`, when given, is a file the command reads as its standard input.
CliResult runCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::string& input = "", std::uint64_t addressSpace = 0);
// Whether the tests run under AddressSanitizer (which needs a large address
// space of its own, so memory limits cannot be tested).
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace hm::test
