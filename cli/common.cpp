#include <cctype>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/settings.h"
#include "color/ceg.h"

namespace hm::cli {

CliUi& ui() {
    static CliUi u;
    return u;
}

MsgAnswer CliUi::messageBox(const MessageBox& box) {
    ++shown_;
    bool question = box.buttons == MsgButtons::YesNo || box.buttons == MsgButtons::YesNoCancel;
    MsgAnswer a = question ? (yes_ ? MsgAnswer::Yes : MsgAnswer::No) : MsgAnswer::Ok;
    std::string text = box.text;
    for (char& c : text)
        if (c == '\n') c = ' ';
    std::string where = file_.empty() ? std::string() : file_ + ": ";
    std::string kind = box.caption == "Warning" ? "warning: " : "";
    std::fprintf(stderr, "huemason: %s%s%s%s\n", where.c_str(), kind.c_str(), text.c_str(),
                 question ? (a == MsgAnswer::Yes ? " [yes]" : " [no]") : "");
    return a;
}

std::string jsonText(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
            continue;
        }
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

bool compressOption(const std::string& method, int& compressed) {
    if (method == "none") {
        compressed = 0;
        return true;
    }
    // TIFF compression methods as the TIFF settings number them.
    static const struct {
        const char* name;
        int method;
    } kMethods[] = {{"lzw", 0}, {"packbits", 1}, {"rle", 2}, {"g3", 3}, {"group3", 3}, {"g4", 4}, {"group4", 4}};
    for (const auto& m : kMethods) {
        if (method != m.name) continue;
        compressed = 1;
        for (int s : {kSetTif1BitCompression, kSetTif4BitCompression, kSetTif8BitCompression, kSetTif16BitCompression,
                      kSetTif24BitCompression})
            SET_Set(s, std::int16_t(m.method));
        return true;
    }
    return false;
}

void complain(const std::string& text) { std::fprintf(stderr, "huemason: %s\n", text.c_str()); }

int findRow(const std::string& text) {
    if (text.empty()) return -1;
    bool digits = true;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
        int i = std::atoi(text.c_str());
        return i < FMT_Count() ? i : -1;
    }
    std::string t = text[0] == '.' ? text.substr(1) : text;
    return FMT_FindByExtension(t);
}

namespace {

int depthClass(int planes, int bits) {
    int n = (planes > 0 ? planes : 1) * (bits > 0 ? bits : 1);
    for (int c : {1, 4, 8, 16, 24, 32})
        if (n <= c) return c;
    return 32;
}

// The load record drops its texts when the load ends; the command shows them after.
struct CreatorKeeper : LoadInfoObserver {
    std::optional<std::string> creator;
    void closed(const LoadInfo& li) override { creator = li.creator; }
};

}  // namespace

bool openImage(const std::string& path, int row, OpenedImage& out) {
    ui().setFile(path);
    FMT_SetLoadFormat(row);
    Dib dib;
    CreatorKeeper keeper;
    LDI_SetObserver(&keeper);
    const int ok = FMT_LoadFile(path, &dib);
    LDI_SetObserver(nullptr);
    out.creator = keeper.creator;
    if (!ok || !dib) return false;
    out.ceg = LDI_TakeCegDib();
    if (out.ceg) out.cegMode = int(out.ceg.header().biClrImportant);
    const LoadInfo& li = LDI_Record();
    out.formatIndex = row == kFmtAll ? FMT_GetDetectedFormat() : row;
    out.bitDepth = depthClass(li.planes, li.bitsPerPixel);
    // The held DIB decides where the record and the pixels disagree.
    if (dib.bitCount() == 24 && out.bitDepth < 16) out.bitDepth = 24;
    if (dib.bitCount() < 24 && out.bitDepth > dib.bitCount()) out.bitDepth = dib.bitCount();
    out.compressed = li.compressed > 0 ? 1 : 0;
    out.color = li.gray != 1;
    if (out.color && dib.bitCount() <= 8 && DIB_IsGrayTable(dib)) out.color = false;
    out.dib = std::move(dib);
    return true;
}

int cegModeOf(const std::string& colors) {
    if (colors == "ceg700") return kCegMode700;
    if (colors == "ceg2048") return kCegMode2048;
    if (colors == "ceg7000") return kCegMode7000;
    if (colors == "ceg700000") return kCegMode700000;
    return 0;
}

bool toCeg(OpenedImage& img, int mode) {
    Dib enc = CEG_Encode(img.dib, mode, 0);
    if (!enc) return false;
    Dib dec = CEG_Decode(enc, mode);
    if (!dec) return false;
    img.dib = std::move(dec);
    img.ceg = std::move(enc);
    img.cegMode = mode;
    img.bitDepth = 24;
    img.color = true;
    return true;
}

bool cegForSave(OpenedImage& img) {
    if (img.ceg) return true;
    const int mode = img.bitDepth == 1 ? kCegMode700 : img.bitDepth == 4 ? kCegMode2048
                   : img.bitDepth == 8 ? kCegMode7000 : kCegMode700000;
    return toCeg(img, mode);
}

bool maxPixelsOption(const std::string& v) {
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0]))) return false;
    std::size_t end = 0;
    unsigned long long n = 0;
    try {
        n = std::stoull(v, &end);
    } catch (...) {
        return false;
    }
    unsigned long long unit = 1;
    if (end + 1 == v.size()) {
        const char c = char(std::toupper(static_cast<unsigned char>(v[end])));
        unit = c == 'K' ? 1000ull : c == 'M' ? 1000000ull : c == 'G' ? 1000000000ull : 0;
        if (unit == 0) return false;
    } else if (end != v.size()) {
        return false;
    }
    if (n == 0 || n > 32767ull * 1000000ull / unit) return false;
    const unsigned long long millions = (n * unit + 999999) / 1000000;
    SET_Set(kSetMaxMegapixels, std::int16_t(millions));
    return true;
}

}  // namespace hm::cli
