/*
 * Writes a print job as a PostScript document and, for a raw queue, submits the finished file.
 * Pages open on demand: the first drawing or pass-through call starts one, newFrame closes it and
 * endDoc writes the trailer and commits the output. The flags started_, inPage_ and inPassThrough_
 * track which parts are open, so that each save or gsave gets its matching restore. startDoc must
 * come first, and a job that is not finished ends in abortDoc, which discards the output.
 * RawQueueDevice adds a temporary file and the submission to this.
 */
#include "tasks/print_ps.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/errors.h"

namespace hm {

namespace {

// Ten-point text, as the report prints.
constexpr int kTextPoints = 10;
// The pixels of 3 bytes a PostScript string holds.
constexpr int kMaxStringPixels = 0xFFFF / 3;

// Four significant digits: 841.89 is written as 841.9 and 1190.55 as 1191.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// A DSC comment line carries a user's title: anything that could end the
// line or confuse a reader of the comments is replaced.
std::string commentText(std::string_view s) {
    std::string out;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so a UTF-8 title stays whole.
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    return out;
}

}  // namespace

// Parentheses and backslashes get a backslash and bytes outside printable ASCII an octal escape:
// a(b becomes (a\(b), and the UTF-8 bytes C3 A9 become \303\251.
std::string PS_StringLiteral(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u >= 0x7F) {
            char buf[8];
            // Three digits even for small values, so a digit that follows in the text is not read
            // as part of the escape.
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    out.push_back(')');
    return out;
}

PostScriptDevice::PostScriptDevice(std::string path, PaperSize paper, int dpi, std::string deviceName)
    : path_(std::move(path)), paper_(paper) {
    caps_.dpiX = caps_.dpiY = dpi > 0 ? dpi : 300;
    // Points are 1/72 inch: 612 points at 300 dpi make 2550 pixels. The whole sheet counts as
    // printable.
    caps_.horzRes = int(std::lround(paper_.widthPt * caps_.dpiX / 72.0));
    caps_.vertRes = int(std::lround(paper_.heightPt * caps_.dpiY / 72.0));
    caps_.planes = 1;
    caps_.bitsPixel = 24;
    caps_.numColors = -1;
    // This name together with 24 bits per pixel makes PRINT_IsPostScript true for the device.
    caps_.driver = "PostScript";
    caps_.device = std::move(deviceName);
}

PostScriptDevice::~PostScriptDevice() = default;

// A job started without a monitor cannot be cancelled.
bool PostScriptDevice::aborted() { return monitor_ && !monitor_->keepGoing(); }

int PostScriptDevice::put(std::string_view text) {
    if (!out_.write(text.data(), text.size())) return kSpOutOfDisk;
    return 1;
}

int PostScriptDevice::startDoc(const std::string& title, PrintMonitor* monitor) {
    // The flag is tested first, so a second start is refused without reopening the output of a
    // running job.
    if (started_ || !out_.open(path_)) return kSpError;
    started_ = true;
    // Kept for the cancel checks of later calls, so it must live as long as the job.
    monitor_ = monitor;
    const std::string w = number(paper_.widthPt), h = number(paper_.heightPt);
    // The page count is left to the trailer, as it is not known yet. Each setpagedevice runs
    // inside stopped, and cleartomark clears the stack down to the opening bracket, so a printer
    // that rejects a request still goes on with the job.
    std::string head = "%!PS-Adobe-3.0\n%%Title: " + commentText(title) +
                       "\n%%Creator: Huemason\n%%BoundingBox: 0 0 " + std::to_string(int(std::lround(paper_.widthPt))) +
                       " " + std::to_string(int(std::lround(paper_.heightPt))) +
                       "\n%%LanguageLevel: 2\n%%Pages: (atend)\n%%EndComments\n"
                       "%%BeginProlog\n"
                       "/bd {bind def} bind def\n"
                       "/gs {gsave} bd\n"
                       "/gr {grestore} bd\n"
                       "/CB {4 2 roll rectclip} bd\n"
                       "%%EndProlog\n"
                       "%%BeginSetup\n"
                       "[{<< /PageSize [" + w + " " + h + "] >> setpagedevice} stopped cleartomark\n";
    // A single copy needs no request. Copies set after this point would not reach the document.
    if (copies_ > 1)
        head += "[{<< /NumCopies " + std::to_string(copies_) + (collate_ ? " /Collate true" : "") +
                " >> setpagedevice} stopped cleartomark\n";
    head += "%%EndSetup\n";
    return put(head);
}

// Callers may call this before each drawing step: an open page just returns 1, but cancellation is
// checked first. The save written here is undone by newFrame. At 300 dpi on a 792 point sheet,
// pixel row 0 lies at 792 points and row 300 at 792 - 72 = 720.
int PostScriptDevice::beginPage() {
    if (!started_) return kSpError;
    if (aborted()) return kSpUserAbort;
    if (inPage_) return 1;
    inPage_ = true;
    ++pages_;
    // Device pixels, origin at the top left, y downwards.
    return put("%%Page: " + std::to_string(pages_) + " " + std::to_string(pages_) + "\nsave\n0 " +
               number(paper_.heightPt) + " translate 72 " + std::to_string(caps_.dpiX) + " div -72 " +
               std::to_string(caps_.dpiY) + " div scale\n");
}

// Ends the gsave that passThrough wrote. It has to run before other drawing, which would otherwise
// be shifted by the bounds.
void PostScriptDevice::closePassThrough() {
    if (!inPassThrough_) return;
    inPassThrough_ = false;
    put("grestore\n");
}

int PostScriptDevice::passThrough(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kPassThroughMax) return kSpError;
    int r = beginPage();
    if (r <= 0) return r;
    if (!inPassThrough_) {
        // The image program draws at the origin; it is placed at the bounds
        // the job set, so it lands centred like every other picture.
        inPassThrough_ = true;
        r = put("gsave " + std::to_string(bounds_.left) + " " + std::to_string(bounds_.top) + " translate\n");
        if (r <= 0) return r;
    }
    if (!out_.write(bytes)) return kSpOutOfDisk;
    // An empty call returns 1, because a count of 0 would read as failure.
    return int(bytes.size()) > 0 ? int(bytes.size()) : 1;
}

int PostScriptDevice::drawDib(const Dib& dib, int x, int y, int w, int h) {
    int r = beginPage();
    if (r <= 0) return r;
    closePassThrough();
    const int width = int(dib.width()), height = int(dib.height());
    const int bits = dib.bitCount();
    if (width <= 0 || height <= 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24)) return kSpError;

    std::array<Rgb, 256> table{};
    // Palette colors are fetched once here instead of for each pixel.
    if (bits <= 8)
        for (std::uint32_t i = 0; i < 256; ++i) table[i] = dib.color(i);

    // The data procedure reads `chunk` pixels at a time; a chunk divides the
    // width (so the last read ends exactly with the picture) and fits a
    // PostScript string.
    int chunk = width;
    // Searches downwards from 21845 pixels for a divisor: a width of 30000 gives 15000, so each
    // row takes two reads. The search ends at 1 at the latest.
    if (chunk > kMaxStringPixels)
        for (chunk = kMaxStringPixels; width % chunk != 0; --chunk) {
        }
    // The image is drawn in a unit square scaled to w by h. The matrix puts the first row sent at
    // the far end of y, which is the lower edge on this y-down page, so rows sent bottom first
    // come out upright. readhexstring skips the newlines between rows.
    r = put("gsave\n/hmrow " + std::to_string(chunk) + " 3 mul string def\n" + std::to_string(x) + " " +
            std::to_string(y) + " translate " + std::to_string(w) + " " + std::to_string(h) + " scale\n" +
            std::to_string(width) + " " + std::to_string(height) + " 8 [" + std::to_string(width) + " 0 0 -" +
            std::to_string(height) + " 0 " + std::to_string(height) +
            "]\n{currentfile hmrow readhexstring pop} false 3 colorimage\n");
    if (r <= 0) return r;

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<char> line(std::size_t(width) * 6 + 1);
    for (int row = 0; row < height; ++row) {
        // Checked at rows 31, 63 and so on. Returning here leaves the image data incomplete, so
        // the caller must drop the document, as PRINT_End does.
        if (row % 32 == 31 && aborted()) return kSpUserAbort;
        std::span<const std::uint8_t> src = dib.row(std::uint32_t(row));
        char* out = line.data();
        for (int px = 0; px < width; ++px) {
            Rgb c;
            if (bits == 24) {
                c = {src[px * 3 + 2], src[px * 3 + 1], src[px * 3]};
            } else {
                const int perByte = 8 / bits;
                // Leftmost pixel in the highest bits: with 4 bits, pixel 0 shifts by 4 and pixel 1
                // by 0; with 1 bit, pixel 0 shifts by 7.
                const int shift = 8 - bits * (px % perByte + 1);
                c = table[(src[px / perByte] >> shift) & ((1 << bits) - 1)];
            }
            for (std::uint8_t v : {c.r, c.g, c.b}) {
                *out++ = kHex[v >> 4];
                *out++ = kHex[v & 15];
            }
        }
        *out++ = '\n';
        if (!out_.write(line.data(), line.size())) return kSpOutOfDisk;
    }
    r = put("grestore\n");
    return r <= 0 ? r : height;
}

// Integer division rounds down: 300 dpi gives 3000 / 72 = 41 pixels.
int PostScriptDevice::textHeight() { return caps_.dpiY * kTextPoints / 72; }

// y is the top of the line: at 300 dpi the baseline goes to y + 32. The font is set on each call
// because the restore at the end of a page undoes it.
int PostScriptDevice::drawText(int x, int y, const std::string& text) {
    int r = beginPage();
    if (r <= 0) return r;
    closePassThrough();
    const int h = textHeight();
    // The font is flipped back upright in the y-down page; the baseline sits
    // four fifths of a line below the top.
    return put("/Courier findfont [" + std::to_string(h) + " 0 0 -" + std::to_string(h) +
               " 0 0] makefont setfont " + std::to_string(x) + " " + std::to_string(y + h * 4 / 5) + " moveto " +
               PS_StringLiteral(text) + " show\n");
}

int PostScriptDevice::newFrame() {
    if (!started_) return kSpError;
    if (aborted()) return kSpUserAbort;
    // A frame with nothing drawn still opens a page, so a blank sheet comes out.
    if (!inPage_) {
        int r = beginPage();
        if (r <= 0) return r;
    }
    // The grestore must be written before the page's restore to keep the nesting right.
    closePassThrough();
    inPage_ = false;
    return put("restore showpage\n");
}

int PostScriptDevice::endDoc() {
    if (!started_) return kSpError;
    if (inPage_) {
        int r = newFrame();
        if (r <= 0) {
            // The last page can still fail here, by a cancel or a failed write, and then the
            // output is dropped.
            abortDoc();
            return r;
        }
    }
    started_ = false;
    int r = put("%%Trailer\n%%Pages: " + std::to_string(pages_) + "\n%%EOF\n");
    // The trailer has to be written before the commit; if either fails, the output is discarded
    // and finished() does not run.
    if (r <= 0 || !out_.commit()) {
        out_.discard();
        return kSpOutOfDisk;
    }
    return finished();
}

void PostScriptDevice::abortDoc() {
    started_ = inPage_ = inPassThrough_ = false;
    out_.discard();
}

namespace {

// A fresh name in the temporary folder for the job's document.
std::string tempJobPath() {
    // An empty TMPDIR is treated like an unset one.
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/huemason-print-XXXXXX";
    // mkstemp fills in the name in place, so it needs a writable, terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) return {};
    // The file stays in place to reserve the name; the descriptor is not needed, as startDoc opens
    // the path itself.
    close(fd);
    return buf.data();
}

}  // namespace

// The base is built first and gets a copy of queue, so moving it into queue_ afterwards is in
// order.
RawQueueDevice::RawQueueDevice(std::string queue, std::string driver, PaperSize paper, int dpi, std::string program)
    : PostScriptDevice(tempJobPath(), paper, dpi, queue), queue_(std::move(queue)), program_(std::move(program)) {
    // Replaces the base's driver name, so PRINT_IsPostScript judges by this driver and the queue
    // name. If neither names PostScript, PRINT_Page uses drawDib.
    caps_.driver = std::move(driver);
}

RawQueueDevice::~RawQueueDevice() {
    // Covers jobs that were dropped or not started, since the temporary file exists from
    // construction on.
    if (!path().empty()) FILE_Delete(path());
}

int RawQueueDevice::finished() {
    if (path().empty()) return kSpError;
    // Returns after the program has exited, so the file is still there while it runs. A failure
    // becomes kSpError, which PRINT_End reports.
    const bool ok = PRINT_SubmitRaw(program_, queue_, path());
    FILE_Delete(path());
    return ok ? 1 : kSpError;
}

}  // namespace hm
