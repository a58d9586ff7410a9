// Printing an image, one per page, at a chosen size and centred; and the
// pieces of a print job the system-information report reuses. The job runs
// against a PrintDevice (the printer context): the viewer's Qt printer, or
// our own PostScript context (print_ps.h) for PostScript files and raw
// PostScript queues. Everything here is plain C++ so that sizes, the
// PostScript program and the failure messages are tested without a window.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "image/dib.h"

namespace hm {

// Controls of the Print dialog, by resource id.
enum : int {
    kPrtFullSize = 1056, kPrtPercentage = 1057, kPrtAspect = 1058,
    kPrtPrinterLabel = 1093, kPrtPrinterName = 1088, kPrtSizeGroup = 1072,
    kPrtPercentEdit = 1155, kPrtWidthLabel = 1089, kPrtWidthEdit = 1156, kPrtHeightLabel = 1090,
    kPrtHeightEdit = 1157, kPrtQualityLabel = 1091, kPrtQuality = 1136, kPrtCopiesLabel = 1092,
    kPrtCopies = 1154, kPrtToFile = 1040, kPrtCollate = 1041, kPrtSetup = 1024, kPrtHelp = 1038,
    kPrtProgressFrame = 257,
};

// What a printer operation returns: above 0 success, else one of these.
enum : int {
    kSpError = -1, kSpAppAbort = -2, kSpUserAbort = -3, kSpOutOfDisk = -4, kSpOutOfMemory = -5,
};

// The printers that always exist beside the system's queues.
inline constexpr std::string_view kPrinterPdfFile = "PDF File";
inline constexpr std::string_view kPrinterPsFile = "PostScript File";

// Set by the Print dialog's OK; they live until the program ends.
struct PrintSettings {
    unsigned hPercent = 100;
    unsigned vPercent = 100;
    unsigned copies = 1;
    friend bool operator==(const PrintSettings&, const PrintSettings&) = default;
};
PrintSettings& PRINT_Settings();

// The enabled state of the width/height/percentage controls (1089, 1090,
// 1155, 1156, 1157) with size button `mode` (1056, 1057 or 1058) checked.
std::map<int, bool> PRI_ControlStates(int mode);
// An edit read as an unsigned number: digits after optional blanks, up to
// 65535; anything else reads as 0.
unsigned PRI_ReadUnsigned(std::string_view text);
// The settings the dialog's OK sets from the checked size button and the
// texts of the copies, percentage, width and height edits.
PrintSettings PRI_SettingsOnOk(int mode, std::string_view copies, std::string_view percent,
                               std::string_view width, std::string_view height);

// What the job needs to know of the printer.
struct PrinterCaps {
    int horzRes = 0, vertRes = 0;  // the printable area in device pixels
    int dpiX = 300, dpiY = 300;
    int planes = 1, bitsPixel = 24;
    int numColors = -1;            // -1: more than a palette can say
    std::string driver;            // e.g. the queue's make and model
    std::string device;            // the queue's name
};

struct PrintRect {
    int left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const PrintRect&, const PrintRect&) = default;
};

// Where an image of imageW x imageH pixels lands on the page: one image pixel
// covers as much paper as it covers screen, scaled by the percentages, and
// centred on the printable area.
PrintRect PRINT_ImageRect(int imageW, int imageH, const PrinterCaps& printer, int displayDpiX,
                          int displayDpiY, const PrintSettings& s);

// A color PostScript printer: its driver or device name names PostScript
// and it has more than 8 bits per pixel or more than 2 colors.
bool PRINT_IsPostScript(const PrinterCaps& printer);

// The message for a failed page result.
int PRINT_ErrorMessage(int result);

// The job's view of the person waiting: the progress bar, and the abort
// procedure the device calls while it works (false: the user cancelled).
class PrintMonitor {
public:
    virtual ~PrintMonitor() = default;
    virtual void progress(int /*percent*/) {}
    virtual bool keepGoing() { return true; }
};

// The printer context. Results follow the printer operations: above 0 is
// success, 0 or below one of the kSp codes.
class PrintDevice {
public:
    virtual ~PrintDevice() = default;
    virtual const PrinterCaps& caps() const = 0;
    virtual void setBounds(const PrintRect& /*r*/) {}
    virtual void setCopies(unsigned /*n*/) {}
    virtual int startDoc(const std::string& title, PrintMonitor* monitor) = 0;
    // Bytes for the printer's own interpreter; only PostScript devices take them.
    virtual int passThrough(std::span<const std::uint8_t> /*bytes*/) { return kSpError; }
    // The whole DIB scaled into (x, y, w, h) of the page, in device pixels.
    virtual int drawDib(const Dib& dib, int x, int y, int w, int h) = 0;
    virtual int textHeight() = 0;
    virtual int drawText(int x, int y, const std::string& text) = 0;
    virtual int newFrame() = 0;
    // Finishes the document (the file is written, the job submitted).
    virtual int endDoc() = 0;
    // Drops the document: nothing is printed, no file is left.
    virtual void abortDoc() = 0;
};

// The largest byte count one pass-through call carries.
inline constexpr std::size_t kPassThroughMax = 0xFFFF;

// Sends the image as a 24-bit colorimage program of printed size w x h. The
// result is the last pass-through result (0 or below when one failed).
int PRINT_PostScriptImage(const Dib& dib, int w, int h, PrintDevice& dc, PrintMonitor& monitor);

// Prints the DIB into `r`: the PostScript program for 24-bit images on color
// PostScript printers, else a scaled paint. A failure is reported here.
int PRINT_Page(const Dib& dib, PrintDevice& dc, const PrintRect& r, PrintMonitor& monitor);

// Starts the job; false (nothing reported) when the device refused.
bool PRINT_Start(PrintDevice& dc, const std::string& title, PrintMonitor& monitor);
// Ends the job: the document is finished when the page succeeded and the
// user did not cancel, else dropped. True when the document was finished.
bool PRINT_End(PrintDevice& dc, int result, bool userAborted);

// The whole job for one image after the dialog: size, bounds, copies, start,
// page, end. Returns 1 when the page was printed; failures are reported.
int PRINT_ImageJob(const Dib& dib, const std::string& title, PrintDevice& dc, int displayDpiX,
                   int displayDpiY, const PrintSettings& s, PrintMonitor& monitor);

// The caption the job carries: the window's title, at most 128 characters.
std::string PRINT_JobTitle(std::string_view caption);

// Hands a finished PostScript file to a print queue as a raw job: runs
// `program` (normally "lp") with "-d QUEUE -o raw FILE" as its arguments, no
// shell involved (the copy count travels inside the document). True when it
// ran and exited with 0.
bool PRINT_SubmitRaw(const std::string& program, const std::string& queue, const std::string& file);

}  // namespace hm
