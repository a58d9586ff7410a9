// Our own PostScript printer context. It writes a DSC document whose prolog
// defines the procedures the image program relies on ("bd", "gs", "gr",
// "CB"), puts every page in device pixels with the origin at the top left
// and y growing downwards (as a printer's device coordinates run), takes
// pass-through bytes verbatim, and draws DIBs and text itself. The document
// appears under its name only when the job ends well (OutputFile); a raw
// queue device then hands it to the queue.
#pragma once

#include <string>

#include "platform/files.h"
#include "tasks/print.h"

namespace hm {

struct PaperSize {
    double widthPt = 595.0;   // A4
    double heightPt = 842.0;
};

class PostScriptDevice : public PrintDevice {
public:
    // A document on `paper` at `dpi` device pixels per inch, written to `path`.
    PostScriptDevice(std::string path, PaperSize paper, int dpi, std::string deviceName = std::string(kPrinterPsFile));
    ~PostScriptDevice() override;

    const PrinterCaps& caps() const override { return caps_; }
    void setBounds(const PrintRect& r) override { bounds_ = r; }
    void setCopies(unsigned n) override { copies_ = n; }
    void setCollate(bool on) { collate_ = on; }
    int startDoc(const std::string& title, PrintMonitor* monitor) override;
    int passThrough(std::span<const std::uint8_t> bytes) override;
    int drawDib(const Dib& dib, int x, int y, int w, int h) override;
    int textHeight() override;
    int drawText(int x, int y, const std::string& text) override;
    int newFrame() override;
    int endDoc() override;
    void abortDoc() override;

    const std::string& path() const { return path_; }
    int pages() const { return pages_; }

protected:
    // After the document was written and committed to path().
    virtual int finished() { return 1; }
    PrinterCaps caps_;

private:
    int put(std::string_view text);
    int beginPage();
    void closePassThrough();
    bool aborted();

    std::string path_;
    PaperSize paper_;
    OutputFile out_;
    PrintMonitor* monitor_ = nullptr;
    PrintRect bounds_;
    unsigned copies_ = 1;
    bool collate_ = false;
    bool started_ = false;
    bool inPage_ = false;
    bool inPassThrough_ = false;
    int pages_ = 0;
};

// A PostScript queue of the system: the document goes to a temporary file
// and is then submitted as a raw job (PRINT_SubmitRaw) and removed.
class RawQueueDevice : public PostScriptDevice {
public:
    RawQueueDevice(std::string queue, std::string driver, PaperSize paper, int dpi, std::string program = "lp");
    ~RawQueueDevice() override;

protected:
    int finished() override;

private:
    std::string queue_;
    std::string program_;
};

// A text as a PostScript string literal, parentheses included: ( ) and \ are
// escaped, bytes outside printable ASCII written as octal escapes.
std::string PS_StringLiteral(std::string_view text);

}  // namespace hm
