// System information: the field texts from fixed facts, the report file
// against a golden copy, its messages, and page breaks when it is printed.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/strings.h"
#include "shell/sysinfo.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// Fixed values make the report the same on every machine. The golden file was made for exactly
// these, so changing one that the report prints means changing that file too.
SysFacts fixedFacts() {
    SysFacts f;
    f.kernelRelease = "6.1.0-18-amd64";
    f.configDir = "/home/ada/.config/huemason";
    f.systemLibDir = "/usr/lib/x86_64-linux-gnu";
    f.availableKb = 3145728;
    f.swapFreeKb = 1048576;
    f.freeSystemPercent = 87;
    f.freeLocalPercent = 87;
    f.processes = 142;
    f.programWindows = 23;
    f.codeset = "UTF-8";
    f.keyboardModel = "pc105";
    f.functionDlls = {"/usr/lib/huemason/sharpen.so"};
    f.formatDlls = {"/usr/lib/huemason/exefmt.so", "/usr/lib/huemason/djpeg.so"};
    f.cpuModel = "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
    f.fpu = true;
    f.tempDir = "/tmp";
    f.tempFreeKb = 20971520;
    f.exeDir = "/usr/bin";
    f.widthMm = 344;
    f.heightMm = 194;
    f.width = 1920;
    f.height = 1080;
    f.bitsPerPixel = 24;
    f.planes = 1;
    f.mouse = true;
    f.buttonsSwapped = false;
    f.doubleClickMs = 400;
    return f;
}

std::string golden() {
    // Read as raw bytes, so line ends and spacing count in the comparison.
    const std::vector<std::uint8_t> b = test::readFile(std::string(HM_SOURCE_DIR) + "/tests/shell/data/sysinfo.txt");
    return std::string(b.begin(), b.end());
}

TEST(SysInfo, ReportFromFixedFactsMatchesTheGoldenFile) {
    EXPECT_EQ(SYS_ReportText(fixedFacts()), golden());
}

TEST(SysInfo, FieldTextsForTheOddCases) {
    SysFacts f = fixedFacts();
    // The prefix may be CP or IBM; the number after it selects the name. A page without a known
    // name, like 852, and an empty codeset give "Unknown", while UTF-8 is shown as it is.
    struct Case {
        const char* codeset;
        const char* want;
    } pages[] = {{"CP437", "USA"}, {"IBM850", "International"}, {"CP865", "Norway/Denmark"},
                 {"CP852", "Unknown"}, {"UTF-8", "UTF-8"}, {"", "Unknown"}};
    for (const Case& k : pages) {
        f.codeset = k.codeset;
        EXPECT_EQ(SYS_FieldTexts(f).at(40), k.want) << k.codeset;
    }
    f = fixedFacts();
    f.keyboardModel.clear();
    f.functionDlls.clear();
    f.mouse = true;
    f.buttonsSwapped = true;
    f.bitsPerPixel = 8;
    f.fpu = false;
    const auto t = SYS_FieldTexts(f);
    EXPECT_EQ(t.at(41), "Unknown");
    EXPECT_EQ(t.at(50), "0");  // no add-on library: nothing loaded
    EXPECT_EQ(t.at(61), "None");
    EXPECT_EQ(t.at(110), "Present (buttons swapped)");
    // 8 bits per pixel on one plane give 2 to the power 8 = 256 colors.
    EXPECT_EQ(t.at(88), "256");
    EXPECT_EQ(t.at(89), "20");
    EXPECT_EQ(t.at(91), "Ras;Blt;B64;DIB;Drw;Pal");
    // buttonsSwapped is still true here, but without a mouse it no longer matters.
    f.mouse = false;
    EXPECT_EQ(SYS_FieldTexts(f).at(110), "None");
}

TEST(SysInfo, ReportFileReplacesTheOldOneAndSaysSo) {
    // The fixture collects message boxes in fx.ui.shown instead of putting them on screen.
    test::Fixture fx;
    test::TempDir tmp;
    const std::string path = tmp.file("sysinfo.txt");
    // If the report were appended, these three letters would stand in front of it and the
    // comparison would fail.
    test::writeFile(path, {'o', 'l', 'd'});
    ASSERT_TRUE(SYS_WriteReport(fixedFacts(), path));
    const std::vector<std::uint8_t> b = test::readFile(path);
    EXPECT_EQ(std::string(b.begin(), b.end()), golden());
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    // The message gives the bare file name, without its folder.
    EXPECT_EQ(fx.ui.shown[0].text, "System information written to file 'sysinfo.txt'");

    // Empties the list so that the single message expected next can come only from the failed
    // write.
    fx.ui.clear();
    // The folders in this path do not exist and are not created for the report; the write fails
    // and shows one error.
    EXPECT_FALSE(SYS_WriteReport(fixedFacts(), tmp.file("no/such/folder/sysinfo.txt")));
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, ERR_MessageText(8215));
}

TEST(SysInfo, LinuxFactsAreRead) {
    // These values differ from machine to machine, so the test asks only that they are present and
    // not what they are.
    const SysFacts f = SYS_LinuxFacts();
    EXPECT_FALSE(f.kernelRelease.empty());
    EXPECT_GT(f.processes, 0);
    EXPECT_GT(f.availableKb, 0u);
    EXPECT_FALSE(f.exeDir.empty());
    EXPECT_FALSE(f.systemLibDir.empty());
}

// Records the text lines a printed report draws.
class TextDevice : public PrintDevice {
public:
    // Public so that a test can set the page size before printing.
    PrinterCaps c;
    std::vector<std::string> log;
    const PrinterCaps& caps() const override { return c; }
    void setCopies(unsigned n) override { log.push_back("copies " + std::to_string(n)); }
    // Returns 1 for success, like the other calls here; no failure is simulated, so an "abort"
    // entry would mean that the report gave up by itself.
    int startDoc(const std::string& title, PrintMonitor*) override {
        log.push_back("start " + title);
        return 1;
    }
    int drawDib(const Dib&, int, int, int, int) override { return 1; }
    // With 10 pixels a line, the y values in the log are multiples of 10.
    int textHeight() override { return 10; }
    int drawText(int x, int y, const std::string& t) override {
        log.push_back(std::to_string(x) + "," + std::to_string(y) + " " + t);
        return 1;
    }
    int newFrame() override {
        log.push_back("page");
        return 1;
    }
    int endDoc() override {
        log.push_back("end");
        return 1;
    }
    void abortDoc() override { log.push_back("abort"); }
};

TEST(SysInfo, PrintedReportIndentsByTabsAndBreaksPages) {
    test::Fixture fx;
    TextDevice dc;
    dc.c.vertRes = 35;  // three lines of 10 pixels fit a page
    PrintMonitor m;
    // Each leading tab moves the text 40 pixels to the right, so two tabs give x = 80. A newline
    // in front of the text asks for a blank line before it.
    const std::vector<std::string> items = {"Windows Info\n", "\tVersion: 6.1\n", "\tPath: /etc\n",
                                            "\nMemory\n", "\t\tdeep\n"};
    ASSERT_EQ(SYS_PrintReport(items, dc, 2, m), 1);
    // The lines at 0, 10 and 20 end at 30; a fourth would end at 40, past 35, and goes to a new
    // page. The blank line before "Memory" leaves no gap there, since the heading lands at 0,0.
    // The last page is closed with newFrame as well, so two pages give two "page" entries before
    // "end".
    EXPECT_EQ(dc.log, (std::vector<std::string>{"copies 2", "start System Info", "0,0 Windows Info",
                                                "40,10 Version: 6.1", "40,20 Path: /etc", "page", "0,0 Memory",
                                                "80,10 deep", "page", "end"}));
}

}  // namespace
}  // namespace hm
