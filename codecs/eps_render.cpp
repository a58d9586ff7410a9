/*
 * Turns an EPS or PostScript file into a picture in two steps: the file is split into its parts,
 * then Ghostscript draws the PostScript part as a PPM page that is decoded into a DIB. The spans
 * EPS_Split returns point into the file's bytes, so those bytes must outlive the parts. EPS_Render
 * checks the declared page size first, then writes the PostScript to a temporary folder, runs the
 * program on it and decodes the page before the folder is removed. Failures come back as message
 * ids, some with a detail text in the diagnostics.
 */
#include "codecs/eps_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace hm {

namespace {

constexpr std::uint8_t kDosMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr std::size_t kDosHeaderSize = 30;
// The largest page drawn: per side, and in all.
constexpr std::int64_t kMaxSide = 32767;
// 67,108,864 pixels: a page of 8192 x 8192 just passes.
constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 26;

std::string_view view(std::span<const std::uint8_t> s) {
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

// The value of a "%%Key:" comment line, the first one that is not "(atend)"
// (a trailer then holds the value).
std::string comment(std::string_view ps, std::string_view key) {
    std::size_t at = 0;
    while ((at = ps.find(key, at)) != std::string_view::npos) {
        // The key counts only at the start of a line; the same text in the middle of one is passed
        // over.
        if (at == 0 || ps[at - 1] == '\n' || ps[at - 1] == '\r') {
            std::size_t from = at + key.size();
            std::size_t end = ps.find_first_of("\r\n", from);
            if (end == std::string_view::npos) end = ps.size();
            std::string_view v = ps.substr(from, end - from);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            // An empty value is returned at once; only "(atend)" sends the search on to a later
            // line.
            if (v != "(atend)") return std::string(v);
        }
        at += key.size();
    }
    return std::string();
}

struct Box {
    double llx = 0, lly = 0, urx = 0, ury = 0;
};

// Gives nothing when the comment is missing, holds fewer than four numbers or has one that is not
// finite; EPS_Render then starts Ghostscript without a size check.
std::optional<Box> boundingBox(std::string_view ps) {
    const std::string v = comment(ps, "%%BoundingBox:");
    Box b;
    if (v.empty() || std::sscanf(v.c_str(), "%lf %lf %lf %lf", &b.llx, &b.lly, &b.urx, &b.ury) != 4) return std::nullopt;
    // %lf also accepts "inf" and "nan", which would spoil the size arithmetic.
    if (!std::isfinite(b.llx) || !std::isfinite(b.lly) || !std::isfinite(b.urx) || !std::isfinite(b.ury))
        return std::nullopt;
    return b;
}

// A private folder for the files of one drawing, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/huemason-eps-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer with a closing
        // zero.
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempFolder() {
        if (path_.empty()) return;
        // rmdir removes only an empty folder, so the files go first; a name newly used in the
        // folder has to be added here. Unlinking a file that was never made just fails.
        for (const char* f : {"/page.eps", "/page.ppm", "/messages.txt"}) unlink((path_ + f).c_str());
        rmdir(path_.c_str());
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const char* name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool writeAll(const std::string& path, std::span<const std::uint8_t> bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// The first line of Ghostscript's messages that says what failed.
std::string errorLine(const std::string& path) {
    InputFile f;
    if (!f.open(path)) return std::string();
    // Only the first 64 KiB of messages are searched.
    std::string_view text = view(f.bytes().subspan(0, std::min<std::size_t>(f.size(), 1 << 16)));
    std::string_view pick;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.find("Error") != std::string_view::npos || line.find("error") != std::string_view::npos) {
            pick = line;
            break;
        }
        // Until a line mentioning an error turns up, the first line that is not empty stands in
        // for it.
        if (pick.empty() && !line.empty()) pick = line;
        at = end + 1;
    }
    std::string out;
    // The detail is cut to 200 bytes and loses its control characters, a trailing carriage return
    // included.
    for (char c : pick.substr(0, 200))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

// Skips blanks and '#' comments of a PPM header.
void skipBlanks(ByteReader& in) {
    while (!in.atEnd()) {
        const std::uint8_t c = in.rest()[0];
        if (c == '#') {
            while (!in.atEnd() && in.u8() != '\n') {
            }
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            in.u8();
        } else {
            break;
        }
    }
}

// Takes at most nine digits, so the largest value, 999,999,999, fits in 32 bits. A tenth digit
// stays in the input.
std::optional<std::uint32_t> headerNumber(ByteReader& in) {
    skipBlanks(in);
    std::uint64_t v = 0;
    int digits = 0;
    while (!in.atEnd() && in.rest()[0] >= '0' && in.rest()[0] <= '9' && digits < 9) {
        v = v * 10 + (in.u8() - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return std::uint32_t(v);
}

// The first picture of a raw PPM file (8 bits a sample) as a 24-bit DIB.
Result<Dib> readPpm(std::span<const std::uint8_t> file) {
    ByteReader in(file);
    auto magic = in.bytes(2);
    if (magic.empty() || magic[0] != 'P' || magic[1] != '6') return fail(kMsgFmtIncomplete);
    // The three are read in the order they are declared, which is the order in the file.
    auto w = headerNumber(in), h = headerNumber(in), max = headerNumber(in);
    if (!w || !h || !max || *max != 255 || *w == 0 || *h == 0) return fail(kMsgFmtIncomplete);
    // Exactly one byte is taken: skipBlanks would also swallow first samples that happen to equal
    // a blank or '#'.
    in.u8();  // the one blank before the samples
    // Cannot overflow: two nine-digit numbers times 3 stay below 2^62.
    const std::uint64_t need = std::uint64_t(*w) * *h * 3;
    if (in.exhausted() || in.remaining() < need) return fail(kMsgFmtIncomplete);
    Result<Dib> made = DIB_Create(*w, *h, 24, 0);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    const std::uint8_t* s = in.rest().data();
    for (std::uint32_t y = 0; y < *h; ++y) {
        std::span<std::uint8_t> d = dib.topRow(y);
        for (std::uint32_t x = 0; x < *w; ++x, s += 3) {
            // PPM stores red, green, blue and the DIB blue, green, red: samples 10 20 30 are
            // stored as 30 20 10.
            d[3 * x] = s[2];
            d[3 * x + 1] = s[1];
            d[3 * x + 2] = s[0];
        }
    }
    return dib;
}

}  // namespace

Result<EpsParts> EPS_Split(std::span<const std::uint8_t> file) {
    EpsParts p;
    if (file.size() >= 4 && std::memcmp(file.data(), kDosMagic, 4) == 0) {
        if (file.size() < kDosHeaderSize) return fail(kMsgFmtIncomplete);
        // A length of 0 means the section is absent, whatever its offset. The offset is tested
        // first so that the subtraction cannot wrap: in a file of 120 bytes, offset 100 with
        // length 50 fails because 50 > 20.
        auto section = [&](std::size_t at) -> std::optional<std::span<const std::uint8_t>> {
            const std::uint64_t off = loadU32le(file.data() + at), len = loadU32le(file.data() + at + 4);
            if (len == 0) return std::span<const std::uint8_t>();
            if (off > file.size() || len > file.size() - off) return std::nullopt;
            return file.subspan(std::size_t(off), std::size_t(len));
        };
        // Each section is an offset and a length of four bytes each, so the last pair ends at byte
        // 28, within the header size checked above.
        auto ps = section(4), wmf = section(12), tiff = section(20);
        if (!ps || !wmf || !tiff) return fail(kMsgFmtIncomplete);
        p.dosBinary = true;
        p.postscript = *ps;
        p.wmfPreview = *wmf;
        p.tiffPreview = *tiff;
    } else {
        p.postscript = file;
    }
    const std::string_view ps = view(p.postscript);
    if (ps.substr(0, 2) != "%!") {
        // A binary file with a preview still shows it.
        if (!p.dosBinary || (p.tiffPreview.empty() && p.wmfPreview.empty())) return fail(kMsgFmtNotLegal);
        // The empty span tells EPS_Render that there is nothing to draw; the previews stay in the
        // parts.
        p.postscript = {};
        return p;
    }
    // Only one digit is taken: "%!PS-Adobe-3.0" gives 3.
    if (ps.substr(0, 11) == "%!PS-Adobe-" && ps.size() > 11 && ps[11] >= '0' && ps[11] <= '9') p.version = ps[11] - '0';
    // The search stops after 64 KiB, and the name is cut to 31 characters.
    p.creator = comment(ps.substr(0, std::min<std::size_t>(ps.size(), 1 << 16)), "%%Creator:").substr(0, 31);
    return p;
}

Result<Dib> EPS_Render(const EpsParts& parts, const EpsRenderOptions& options, EpsDiagnostics* diagnostics) {
    EpsDiagnostics scratch;
    EpsDiagnostics& diag = diagnostics ? *diagnostics : scratch;
    // Filled in before the first return, so that the limits are there for the message on failure
    // too.
    diag.seconds = options.seconds;
    diag.dpi = options.dpi;
    if (parts.postscript.empty()) return fail(kMsgFmtNotLegal);
    const int dpi = std::clamp(options.dpi, 1, 2400);
    diag.dpi = dpi;
    // A bounding box that cannot be drawn is refused before anything runs.
    if (auto box = boundingBox(view(parts.postscript))) {
        // Box units are 1/72 inch: 612 x 792 at 300 dpi gives 2550 x 3300 pixels. A part of a
        // pixel counts as a whole one.
        const double w = std::ceil((box->urx - box->llx) * dpi / 72), h = std::ceil((box->ury - box->lly) * dpi / 72);
        // An empty or inverted box fails the first test. The product needs its own test: 30000 x
        // 30000 passes on each side but makes 900 million pixels.
        if (!(w >= 1 && h >= 1) || w > double(kMaxSide) || h > double(kMaxSide) || w * h > double(kMaxPixels))
            return fail(kMsgEpsPageTooLarge);
    }
    const std::string gs = options.program.empty() ? PROC_FindProgram("gs") : options.program;
    if (gs.empty() || access(gs.c_str(), X_OK) != 0) return fail(kMsgEpsNoGhostscript);
    // Declared before the output is opened, so the folder is removed on each later return, after
    // the page reader is gone.
    TempFolder dir;
    if (!dir.ok() || !writeAll(dir.file("page.eps"), parts.postscript)) return fail(kMsgNoMemoryToLoad);

    // The device must match readPpm, which accepts only the P6 form with a maximum of 255. -dBATCH
    // and -dNOPAUSE make gs exit by itself instead of waiting for input, and -dLastPage=1 ends the
    // drawing after the first page.
    const std::vector<std::string> argv = {
        gs,
        "-q",
        "-dSAFER",
        "-dBATCH",
        "-dNOPAUSE",
        "-dNOPROMPT",
        "-dEPSCrop",
        "-dLastPage=1",
        "-sDEVICE=ppmraw",
        "-r" + std::to_string(dpi),
        "-dTextAlphaBits=4",
        "-dGraphicsAlphaBits=4",
        "-sOutputFile=" + dir.file("page.ppm"),
        "-f",
        dir.file("page.eps"),
    };
    const char* home = std::getenv("HOME");
    // The list is built afresh with a fixed PATH and with TMPDIR set to the private folder; HOME
    // is the one value passed on from this process.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir.path()};
    if (home) env.push_back(std::string("HOME=") + home);
    ProcessLimits limits;
    limits.seconds = std::max(1, options.seconds);
    limits.memoryBytes = options.memoryBytes;
    // Room for the largest page the checks above let through, and its header.
    limits.fileBytes = kMaxPixels * 3 + 4096;
    const ProcessOutcome run = PROC_Run(argv, env, dir.file("messages.txt"), limits);
    if (!run.started) return fail(kMsgEpsNoGhostscript);
    // Tested before the exit code, so that running out of time gets its own message and not the
    // general failure.
    if (run.timedOut) return fail(kMsgEpsTimeout);
    if (run.exitCode != 0) {
        diag.detail = errorLine(dir.file("messages.txt"));
        if (diag.detail.empty())
            diag.detail = run.signal ? "stopped by signal " + std::to_string(run.signal)
                                     : "exit status " + std::to_string(run.exitCode);
        return fail(kMsgEpsFailed);
    }
    InputFile page;
    // Ghostscript can exit with 0 without drawing a page, for example when the program never shows
    // one, so a missing file counts as a failure too.
    if (!page.open(dir.file("page.ppm"))) {
        diag.detail = "no page was drawn";
        return fail(kMsgEpsFailed);
    }
    Result<Dib> dib = readPpm(page.bytes());
    if (!dib) {
        diag.detail = "no page was drawn";
        return fail(kMsgEpsFailed);
    }
    return dib;
}

}  // namespace hm
