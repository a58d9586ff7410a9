/*
 * Turns the Print dialog's choices into a page rectangle and runs one image through a PrintDevice.
 * PRINT_ImageJob sets bounds and copies, starts the document, paints the page and then finishes or
 * drops it. PRINT_Page picks between a PostScript program sent as raw bytes and the device's own
 * scaled paint. Results above 0 mean success, and the first one at or below 0 stops the painting
 * steps after it. The last functions shorten a job title and hand a finished file to a queue
 * program.
 */
#include "tasks/print.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text.h"

extern char** environ;

namespace hm {

namespace {

constexpr MessageId kPsRowString = 20481;
constexpr MessageId kPsRead24 = 20482;
constexpr MessageId kPsClip = 20483;
constexpr MessageId kPsScale = 20484;
constexpr MessageId kPsMatrix = 20485;
constexpr MessageId kPsBeginData = 20486;
constexpr MessageId kPsColorImage = 20487;
constexpr MessageId kPsNewline = 20488;
constexpr MessageId kPsEnd = 20489;

std::string upper(std::string_view s) { return TXT_Upper(std::string(s)); }

// Both spellings are tested because PSCRIPT does not occur inside POSTSCRIPT; upper-casing first
// makes the match ignore case.
bool namesPostScript(std::string_view name) {
    const std::string u = upper(name);
    return u.find("POSTSCRIPT") != std::string::npos || u.find("PSCRIPT") != std::string::npos;
}

// Goes out in one call without splitting, so the text must fit in kPassThroughMax bytes.
int send(PrintDevice& dc, std::string_view text) {
    return dc.passThrough({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

int sendFormatted(PrintDevice& dc, MessageId id, const std::vector<MsgArg>& args) {
    return send(dc, ERR_FormatTemplate(STR_Load(id), args));
}

// One pass-through call carries at most 65535 bytes; a longer row goes out
// in pieces, so the printer receives the same bytes.
int sendSplit(PrintDevice& dc, std::span<const std::uint8_t> bytes) {
    // Starts as success so that an empty span does not read as a failed send.
    int result = 1;
    while (!bytes.empty()) {
        // 70000 bytes leave as 65535 and then 4465.
        const std::size_t n = std::min(bytes.size(), kPassThroughMax);
        result = dc.passThrough(bytes.first(n));
        if (result <= 0) return result;
        bytes = bytes.subspan(n);
    }
    return result;
}

}  // namespace

PrintSettings& PRINT_Settings() {
    static PrintSettings s;
    return s;
}

// Full size leaves all five disabled, since neither comparison holds.
std::map<int, bool> PRI_ControlStates(int mode) {
    const bool aspect = mode == kPrtAspect;
    return {{kPrtWidthLabel, aspect},
            {kPrtHeightLabel, aspect},
            {kPrtWidthEdit, aspect},
            {kPrtHeightEdit, aspect},
            {kPrtPercentEdit, mode == kPrtPercentage}};
}

// One plus sign may precede the digits and blanks may follow them; a minus sign, a lone plus or
// trailing letters give 0.
unsigned PRI_ReadUnsigned(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t digits = i;
    unsigned long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + unsigned(text[i] - '0');
        // Tested after each digit, so v is at most 65535 before the next multiplication and cannot
        // overflow however long the text is.
        if (v > 0xFFFF) return 0;
    }
    if (i == digits) return 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i == text.size() ? unsigned(v) : 0;
}

// Any mode other than full size or percentage takes the separate width and height texts. Text that
// does not parse is stored as 0, not as the default.
PrintSettings PRI_SettingsOnOk(int mode, std::string_view copies, std::string_view percent,
                               std::string_view width, std::string_view height) {
    PrintSettings s;
    s.copies = PRI_ReadUnsigned(copies);
    if (mode == kPrtFullSize) {
        s.hPercent = s.vPercent = 100;
    } else if (mode == kPrtPercentage) {
        s.hPercent = s.vPercent = PRI_ReadUnsigned(percent);
    } else {
        s.hPercent = PRI_ReadUnsigned(width);
        s.vPercent = PRI_ReadUnsigned(height);
    }
    return s;
}

PrintRect PRINT_ImageRect(int imageW, int imageH, const PrinterCaps& p, int displayDpiX, int displayDpiY,
                          const PrintSettings& s) {
    // 64-bit, where the old 32-bit sums could wrap for a large image on a
    // fine printer; a display that reports no resolution counts as 96 dpi.
    const std::int64_t dx = displayDpiX > 0 ? displayDpiX : 96;
    const std::int64_t dy = displayDpiY > 0 ? displayDpiY : 96;
    // Multiplying before dividing keeps the precision: 960 pixels on a 96 dpi display become 960 *
    // 300 / 96 = 3000 at 300 dpi, and 50 percent makes that 1500.
    std::int64_t w = std::int64_t(imageW) * p.dpiX / dx;
    std::int64_t h = std::int64_t(imageH) * p.dpiY / dy;
    w = std::int64_t(s.hPercent) * w / 100;
    h = std::int64_t(s.vPercent) * h / 100;
    // PrintRect holds ints, so the size is limited before it is narrowed.
    w = std::clamp<std::int64_t>(w, 0, 0x7FFFFFFF);
    h = std::clamp<std::int64_t>(h, 0, 0x7FFFFFFF);
    PrintRect r;
    r.width = int(w);
    r.height = int(h);
    // Negative when the image is wider than the page, so it overhangs evenly: 3000 on a 2400 wide
    // area starts at -300.
    r.left = int((std::int64_t(p.horzRes) - w) / 2);
    r.top = int((std::int64_t(p.vertRes) - h) / 2);
    return r;
}

bool PRINT_IsPostScript(const PrinterCaps& p) {
    if (!namesPostScript(p.driver) && !namesPostScript(p.device)) return false;
    // A numColors of -1 fails the second test, so such a printer qualifies by depth alone; one bit
    // with 2 colors fails both.
    return p.planes * p.bitsPixel > 8 || p.numColors > 2;
}

int PRINT_ErrorMessage(int result) {
    switch (result) {
        case kSpOutOfMemory: return kMsgPrintNoMemory;
        case kSpOutOfDisk: return kMsgPrintNoDisk;
        case kSpUserAbort: return kMsgPrintUserAbort;
        case kSpError: return kMsgCannotSendPostScript;
        // Takes in 0 and kSpAppAbort as well.
        default: return kMsgCannotPrint;
    }
}

// Each part is sent only while result is above 0, so the first failure skips the rest and is what
// the caller gets. The parts form one program, so their order must stay.
int PRINT_PostScriptImage(const Dib& dib, int w, int h, PrintDevice& dc, PrintMonitor& monitor) {
    const int width = int(dib.width());
    const int height = int(dib.height());
    std::vector<std::uint8_t> row;
    try {
        // Six hex digits per pixel; the two spare bytes are not sent.
        row.resize(std::size_t(width) * 6 + 2);
    } catch (const std::bad_alloc&) {
        return kSpOutOfMemory;
    }

    int result = sendFormatted(dc, kPsRowString, {width});
    if (result > 0) result = send(dc, STR_Load(kPsRead24));
    if (result > 0) result = sendFormatted(dc, kPsClip, {w, h});
    if (result > 0) result = sendFormatted(dc, kPsScale, {w, h});
    if (result > 0) result = sendFormatted(dc, kPsMatrix, {width, height, width, height, height});
    if (result > 0) {
        // Only the count is filled in: the DSC comment's own "%%" stays.
        std::string text = STR_Load(kPsBeginData);
        const std::size_t at = text.find("%d");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(height));
        result = send(dc, text);
    }
    if (result > 0) result = send(dc, STR_Load(kPsColorImage));

    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string newline = STR_Load(kPsNewline);
    for (int i = 0; i < height && result > 0; ++i) {
        // Every tenth row and the last one: with 200 rows, row 50 reports 25 and row 199 reports
        // 99. The 64-bit product keeps a tall image from overflowing.
        if (i > 0 && (i % 10 == 0 || i == height - 1)) monitor.progress(int(std::int64_t(i) * 100 / height));
        std::span<const std::uint8_t> src = dib.row(std::uint32_t(i));  // the bottom row comes first
        std::uint8_t* out = row.data();
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            // The row stores blue, green, red, while the printer gets red first. The high nibble
            // leads, so 0x3F becomes 3F.
            for (std::uint8_t v : {src[3 * x + 2], src[3 * x + 1], src[3 * x]}) {
                *out++ = std::uint8_t(kHex[v >> 4]);
                *out++ = std::uint8_t(kHex[v & 15]);
            }
        }
        // Hex doubles the size, so a row that passed the width test in PRINT_Page can still need
        // splitting: 21845 pixels give 131070 digits, two full calls.
        result = sendSplit(dc, {row.data(), std::size_t(width) * 6});
        if (result > 0) result = send(dc, newline);
    }
    if (result > 0) result = send(dc, STR_Load(kPsEnd));
    return result;
}

int PRINT_Page(const Dib& dib, PrintDevice& dc, const PrintRect& r, PrintMonitor& monitor) {
    int result;
    // The program reads a row into one PostScript string, which holds at most
    // 65535 bytes; a wider picture is painted by the context instead.
    if (dib.bitCount() == 24 && PRINT_IsPostScript(dc.caps()) && std::uint64_t(dib.width()) * 3 <= kPassThroughMax) {
        // Only the size is passed on; the position comes from the bounds given to the device, so
        // setBounds must have run with the same rectangle.
        result = PRINT_PostScriptImage(dib, r.width, r.height, dc, monitor);
    } else {
        // drawDib gets no monitor, so the bar is moved before and after it.
        monitor.progress(50);
        result = dc.drawDib(dib, r.left, r.top, r.width, r.height);
        monitor.progress(100);
    }
    if (result <= 0) ERR_Report(kErrError, MessageId(PRINT_ErrorMessage(result)));
    return result;
}

// The device receives the monitor and may keep the pointer, as PostScriptDevice does, so the
// monitor must outlive the job.
bool PRINT_Start(PrintDevice& dc, const std::string& title, PrintMonitor& monitor) {
    monitor.progress(0);
    return dc.startDoc(title, &monitor) > 0;
}

bool PRINT_End(PrintDevice& dc, int result, bool userAborted) {
    // A page that failed leaves nothing behind: a half-written document is
    // neither kept as a file nor sent to a queue.
    // The document only reaches its file or queue here, so a failure to
    // finish it is reported: the user would otherwise wait for a page that
    // never comes.
    if (result > 0 && !userAborted) {
        const int r = dc.endDoc();
        if (r > 0) return true;
        ERR_Report(kErrError, MessageId(PRINT_ErrorMessage(r)));
        return false;
    }
    dc.abortDoc();
    return false;
}

int PRINT_ImageJob(const Dib& dib, const std::string& title, PrintDevice& dc, int displayDpiX,
                   int displayDpiY, const PrintSettings& s, PrintMonitor& monitor) {
    const PrintRect r = PRINT_ImageRect(int(dib.width()), int(dib.height()), dc.caps(), displayDpiX,
                                        displayDpiY, s);
    // Bounds and copies come before the start because PostScriptDevice writes the copy count into
    // the header in startDoc.
    dc.setBounds(r);
    dc.setCopies(s.copies);
    if (!PRINT_Start(dc, title, monitor)) {
        ERR_Report(kErrError, kMsgCannotPrint);
        return 0;
    }
    int result = PRINT_Page(dib, dc, r, monitor);
    if (result > 0) result = dc.newFrame();
    // keepGoing is asked once more after the page, so a late cancel still drops the document.
    return PRINT_End(dc, result, !monitor.keepGoing()) ? 1 : 0;
}

std::string PRINT_JobTitle(std::string_view caption) {
    // The limit counts bytes. If a two-byte character fills bytes 127 and 128, the first byte cut
    // off is a continuation byte, so the loop drops byte 127 too and leaves 127 bytes.
    std::string t(caption.substr(0, 128));
    // Never cut a UTF-8 sequence in half.
    while (!t.empty() && caption.size() > 128 && (static_cast<unsigned char>(caption[t.size()]) & 0xC0) == 0x80)
        t.pop_back();
    return t;
}

bool PRINT_SubmitRaw(const std::string& program, const std::string& queue, const std::string& file) {
    std::vector<std::string> args = {program, "-d", queue, "-o", "raw", file};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Blocks until the program ends; a wait interrupted by a signal is repeated so the exit status
    // is not lost.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child killed by a signal counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace hm
