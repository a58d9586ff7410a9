/*
 * Gives the suites reference images, pixel comparison, generated DIBs, temporary files, child
 * processes and single reader or writer runs. Loads report through a host that forwards to the
 * listener set by observe(), and leave their record in the shared g_last, which lastRecord() and
 * takeCeg() read. The next load replaces that record, so a test must take what it needs first.
 * Pixel checks meet in RgbImage: readPng() and dibToRgb() both give packed RGB with the top row
 * first, ready for maxDifference().
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/registry.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/settings.h"

namespace hm::test {

std::string corpusDir() {
    namespace fs = std::filesystem;
    // An empty HM_CORPUS, or one that names no folder, falls through to the path beside the source
    // tree.
    if (const char* e = std::getenv("HM_CORPUS"); e && *e && fs::is_directory(e)) return e;
    fs::path p = fs::path(HM_SOURCE_DIR) / ".." / "shared" / "corpus";
    if (fs::is_directory(p)) return fs::weakly_canonical(p).string();
    return std::string();
}

std::optional<RgbImage> readPng(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
    // Set between the two libpng calls: it asks for conversion to 8-bit RGB, and PNG_IMAGE_SIZE
    // below depends on it. A 10 by 4 image then needs 120 bytes.
    img.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = int(img.width);
    out.height = int(img.height);
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    // With no background given, libpng composites alpha straight onto the buffer, which resize()
    // zero-filled, so transparent areas turn black.
    if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

void writePng(const std::string& path, const RgbImage& in) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(in.width);
    img.height = png_uint_32(in.height);
    img.format = PNG_FORMAT_RGB;
    // Stride 0 means packed rows, so in.rgb must hold width * height * 3 bytes.
    png_image_write_to_file(&img, path.c_str(), 0, in.rgb.data(), 0, nullptr);
}

RgbImage dibToRgb(const Dib& dib) {
    RgbImage out;
    if (!dib) return out;
    const DibHeader h = dib.header();
    out.width = h.biWidth;
    out.height = h.biHeight;
    out.rgb.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    Rgb table[256];
    for (std::uint32_t i = 0; i < 256; ++i) table[i] = dib.color(i);
    for (int y = 0; y < out.height; ++y) {
        std::span<const std::uint8_t> row = dib.topRow(std::uint32_t(y));
        std::uint8_t* o = out.rgb.data() + std::size_t(y) * std::size_t(out.width) * 3;
        for (int x = 0; x < out.width; ++x) {
            Rgb c;
            switch (h.biBitCount) {
                // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by
                // 5. At 4 bits an even x takes the high half of its byte.
                case 1: c = table[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: c = table[(row[x >> 1] >> (x & 1 ? 0 : 4)) & 15]; break;
                case 8: c = table[row[x]]; break;
                // The DIB stores blue first, so the bytes are swapped into RGB order.
                default: c = Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]}; break;
            }
            o[3 * x] = c.r;
            o[3 * x + 1] = c.g;
            o[3 * x + 2] = c.b;
        }
    }
    return out;
}

int maxDifference(const RgbImage& a, const RgbImage& b) {
    // Real differences run from 0 to 255, so -1 can't pass for a match.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
    int m = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) m = std::max(m, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return m;
}

TempDir::TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "hmtestXXXXXX").string();
    // mkdtemp() replaces the X's in place, so it needs a writable buffer, and the path is kept
    // only afterwards.
    if (!::mkdtemp(t.data())) std::abort();
    path_ = t;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

CommandRun runCommand(const std::string& command) {
    CommandRun r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int st = ::pclose(p);
    // A command ended by a signal has no exit status and yields -1, as does a failed popen().
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    // A file that can't be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// `ui` is declared before prev_, so it is already constructed when its address is installed. prev_
// keeps the replaced service for the destructor.
Fixture::Fixture() : prev_(UI_SetService(&ui)) {
    FMT_Free();
    FMT_Init();
    SET_ResetDefaults();
}

Fixture::~Fixture() { UI_SetService(prev_); }

namespace {

LoadRecord g_last;
LoadListener* g_listener = nullptr;

// Reports to the UI service and tells the test's listener.
struct TestHost : FormatHost {
    void opened(const LoadRecord& r) override {
        if (g_listener) g_listener->opened(r);
    }
    void ready(const LoadRecord& r) override {
        if (g_listener) g_listener->ready(r);
    }
    void progress(const LoadRecord& r) override {
        if (g_listener) g_listener->progress(r);
    }
    void busy(const LoadRecord& r) override {
        if (g_listener) g_listener->busy(r);
    }
    void closed(const LoadRecord& r) override {
        if (g_listener) g_listener->closed(r);
    }
};

}  // namespace

int load(ReadFn read, const std::string& path, Dib* out) {
    *out = Dib();
    g_last = LoadRecord{};
    // Set before the file is opened, so the record names the path even when the load fails.
    g_last.fileName = path;
    TestHost host;
    InputFile file;
    if (!file.open(path)) return 0;
    Result<Loaded> r = FMT_ReadBytes(read, file.bytes(), path, &host);
    if (!r) return 0;
    g_last = std::move(r->record);
    *out = std::move(r->dib);
    return 1;
}

int loadFile(const std::string& path, Dib* out) {
    *out = Dib();
    g_last = LoadRecord{};
    TestHost host;
    Result<Loaded> r = FMT_ReadFile(FMT_GetLoadFormat(), path, &host);
    if (!r) return 0;
    g_last = std::move(r->record);
    *out = std::move(r->dib);
    return 1;
}

int save(WriteFn write, const std::string& path, const Dib& dib, int isColor, int compressed, int bitDepth, int row) {
    // Without a given row, finds the first registry entry that uses this writer; the row is needed
    // for the failure message. A row of 0 or more skips the search.
    for (int i = 0; row < 0 && i < FMT_Count(); ++i)
        if (FMT_Entry(i)->write == write) row = i;
    Result<void> r = write(path, dib, SaveOptions{isColor, compressed, bitDepth});
    if (!r) {
        // Error code 0 still counts as a failure but is not reported.
        if (r.error() != 0) FMT_DefaultHost().report(path, FMT_FailureMessage(r.failure(), row, path));
        return 0;
    }
    return 1;
}

const LoadRecord& lastRecord() { return g_last; }
// Moves the DIB out of the kept record, so call it once per load.
Dib takeCeg() { return std::move(g_last.cegDib); }
// Only the pointer is kept: the listener must outlive the loads it watches, and null stops the
// reports.
void observe(LoadListener* listener) { g_listener = listener; }

Dib patternDib(int width, int height, int bits, std::uint32_t colors) {
    // Zero colors means the full table, such as 16 at 4 bits; a smaller count also limits the
    // pixel indices.
    if (bits <= 8 && colors == 0) colors = 1u << bits;
    if (bits == 24) colors = 0;
    Dib d = DIB_Create(width, height, std::uint16_t(bits), colors).take();
    for (std::uint32_t i = 0; i < colors; ++i)
        d.setColor(i, Rgb{std::uint8_t(i * 37 + 11), std::uint8_t(255 - i * 13), std::uint8_t(i * 71 + 5)});
    // The fixed seed gives the same pixels on every call, so two calls with equal arguments can
    // serve as input and reference.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        std::span<std::uint8_t> row = d.row(std::uint32_t(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            std::uint32_t v = (seed >> 16) ^ std::uint32_t(x * 7 + y * 3);
            // Runs as well as noise, so coders meet both.
            if ((y / 3) % 2 == 0 && x > width / 2) v = std::uint32_t(y);
            switch (bits) {
                // Pixels of 1 and 4 bits are ORed in, which relies on the new DIB's rows starting
                // at zero.
                case 1: if (v & 1) row[x >> 3] |= std::uint8_t(0x80 >> (x & 7)); break;
                case 4: row[x >> 1] |= std::uint8_t((v % colors) << (x & 1 ? 0 : 4)); break;
                case 8: row[x] = std::uint8_t(v % colors); break;
                default:
                    row[3 * x] = std::uint8_t(v);
                    row[3 * x + 1] = std::uint8_t(v >> 3);
                    row[3 * x + 2] = std::uint8_t(x + y);
                    break;
            }
        }
    }
    return d;
}

Dib grayRampDib(int w, int h, int bits) {
    Dib d = patternDib(w, h, bits);
    const std::uint32_t n = 1u << bits;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Multiplying first keeps the ramp exact: 4 bits gives steps of 17, and 1 bit gives 0 and
        // 255.
        const auto v = std::uint8_t(i * 255 / (n - 1));
        d.setColor(i, Rgb{v, v, v});
    }
    return d;
}

CliResult runCli(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input,
                 std::uint64_t addressSpace) {
    TempDir tmp;
    // Output goes to files rather than pipes, so the child can't block on a full pipe while the
    // parent waits.
    std::string outPath = tmp.file("out"), errPath = tmp.file("err");
    CliResult r;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(outPath.c_str(), "w", stdout);
        std::freopen(errPath.c_str(), "w", stderr);
        if (!input.empty()) std::freopen(input.c_str(), "r", stdin);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (addressSpace) {
            // Setting the hard limit too keeps an unprivileged command from raising it again.
            const rlimit lim{rlim_t(addressSpace), rlim_t(addressSpace)};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        std::vector<char*> argv;
        std::string exe = HM_CLI_PATH;
        argv.push_back(exe.data());
        // execv() takes mutable strings, so argv points into this copy, which must stay alive and
        // unresized until the call.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        // Reached only when execv() fails. _Exit() skips exit handlers and destructors, so the
        // child doesn't run the test program's cleanup.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& p) {
        auto b = readFile(p);
        return std::string(b.begin(), b.end());
    };
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

}  // namespace hm::test
