// huemason thumbnail: a small PNG picture of any file the program reads, for
// the desktop's file managers (the freedesktop thumbnailer runs it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "formats/registry.h"

namespace hm::cli {

namespace {

const char kHelp[] =
    "Usage: huemason thumbnail -s SIZE IN OUT.png\n"
    "\n"
    "Loads IN as the viewer would and writes OUT, a 24-bit PNG picture of it no\n"
    "wider and no higher than SIZE pixels (1 to 4096), keeping its proportions.\n"
    "A picture already small enough keeps its size. Each pixel of OUT is the mean\n"
    "of the pixels of IN it covers.\n";

// The help text and the error message for -s spell this number out, so they have to change with
// it.
constexpr long kMaxSize = 4096;

// Picture row y (from the top) as 8-bit RGB triples.
void rowRgb(const Dib& d, std::uint32_t y, const Rgb (&table)[256], std::vector<std::uint8_t>& out) {
    const std::uint32_t w = d.width();
    const unsigned bits = d.bitCount();
    std::span<const std::uint8_t> row = d.topRow(y);
    // The caller provides room for three bytes per pixel of the row; out is not resized here.
    std::uint8_t* o = out.data();
    for (std::uint32_t x = 0; x < w; ++x, o += 3) {
        // True color needs no table. The continue still moves o on by 3, as that is part of the
        // loop header.
        if (bits == 24) {
            o[0] = row[3 * x + 2];  // stored blue, green, red
            o[1] = row[3 * x + 1];
            o[2] = row[3 * x];
            continue;
        }
        // The leftmost pixel sits in the highest bits. At 4 bits x = 5 is the low half of byte 2;
        // at 1 bit x = 10 is byte 1 shifted right by 5.
        unsigned v = 0;
        if (bits == 8) v = row[x];
        else if (bits == 4) v = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        else v = (row[x / 8] >> (7 - x % 8)) & 1;
        o[0] = table[v].r;
        o[1] = table[v].g;
        o[2] = table[v].b;
    }
}

// The picture scaled to fit `size` by the area mean of each target pixel's
// share of the source (every target pixel covers at least one source
// pixel). One source row is decoded at a time.
Result<Dib> fit(const Dib& src, long size) {
    // 64 bits wide, so the products of sizes and positions below do not overflow.
    const std::uint64_t w = src.width(), h = src.height();
    std::uint64_t tw = w, th = h;
    // The longer side becomes size and the other follows, rounded to nearest: 1000 by 500 at 128
    // gives 128 by (64000 + 500) / 1000 = 64. A very thin picture would round to 0, hence the
    // minimum of 1: 5000 by 10 gives 3780 / 5000 = 0, raised to 1. A picture that fits is not
    // enlarged.
    if (w > std::uint64_t(size) || h > std::uint64_t(size)) {
        if (w >= h) {
            tw = std::uint64_t(size);
            th = std::max<std::uint64_t>(1, (h * std::uint64_t(size) + w / 2) / w);
        } else {
            th = std::uint64_t(size);
            tw = std::max<std::uint64_t>(1, (w * std::uint64_t(size) + h / 2) / h);
        }
    }
    Result<Dib> made = DIB_Create(std::int64_t(tw), std::int64_t(th), 24, 0);
    if (!made) return made;
    Dib out = made.take();
    Rgb table[256] = {};
    if (src.bitCount() <= 8)
        for (std::uint32_t i = 0; i < 256; ++i) table[i] = src.color(i);
    std::vector<std::uint8_t> line(std::size_t(w) * 3);
    std::vector<std::uint64_t> sum(std::size_t(tw) * 3);
    for (std::uint64_t ty = 0; ty < th; ++ty) {
        // Neighbouring ranges meet, so no source row is skipped or counted twice: 10 rows into 4
        // give 0-2, 2-5, 5-7 and 7-10, the end excluded.
        const std::uint64_t y0 = ty * h / th, y1 = std::max(y0 + 1, (ty + 1) * h / th);
        std::fill(sum.begin(), sum.end(), 0);
        for (std::uint64_t y = y0; y < y1; ++y) {
            rowRgb(src, std::uint32_t(y), table, line);
            for (std::uint64_t tx = 0; tx < tw; ++tx) {
                const std::uint64_t x0 = tx * w / tw, x1 = std::max(x0 + 1, (tx + 1) * w / tw);
                for (std::uint64_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sum[3 * tx + c] += line[3 * x + c];
            }
        }
        std::span<std::uint8_t> row = out.topRow(std::uint32_t(ty));
        for (std::uint64_t tx = 0; tx < tw; ++tx) {
            // The same split as in the summing loop; the two must stay alike, or n would not be
            // the number of pixels summed.
            const std::uint64_t x0 = tx * w / tw, x1 = std::max(x0 + 1, (tx + 1) * w / tw);
            // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3. The sums
            // are in red, green, blue order and the DIB stores blue first, hence 2 - c.
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                row[3 * tx + std::size_t(2 - c)] = std::uint8_t((sum[3 * tx + c] + n / 2) / n);
        }
    }
    return out;
}

}  // namespace

int runThumbnail(const std::vector<std::string>& args) {
    // 0 means that no -s was given; the check after the loop relies on it, as the option itself
    // refuses 0.
    long size = 0;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (a == "-s" || a == "--size") {
            char* end = nullptr;
            // With no value after -s, end stays null and is refused. Text after the number, as in
            // "128px", leaves *end set, and an empty value reads as 0, below the range.
            size = i + 1 < args.size() ? std::strtol(args[++i].c_str(), &end, 10) : 0;
            if (!end || *end || size < 1 || size > kMaxSize) {
                complain("thumbnail: -s needs a size from 1 to 4096");
                return kExitUsage;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            complain("thumbnail: unknown option '" + a + "'");
            std::fputs(kHelp, stderr);
            return kExitUsage;
        } else {
            files.push_back(a);
        }
    }
    if (size == 0 || files.size() != 2) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    // Asked before IN is loaded, so no work is done for a picture that could not be saved as
    // 24-bit PNG.
    const int png = FMT_FindByExtension("PNG");
    if (png < 0 || !FMT_CanSave(png) || !FMT_SaveOptions(png, FMT_DepthSlot(24))) {
        complain("thumbnail: this build cannot write PNG files");
        return kExitFailed;
    }
    ui().setFile(files[0]);
    OpenedImage img;
    if (!openImage(files[0], 0, img)) return kExitFailed;
    Result<Dib> small = fit(img.dib, size);
    if (!small) {
        complain("thumbnail: " + files[0] + ": not enough memory for the picture");
        return kExitFailed;
    }
    // From here on messages are about OUT; during the load they were about IN.
    ui().setFile(files[1]);
    // FMT_Save is given no row, so the format has to be chosen first. The 24 passed to it is the
    // depth that fit created.
    FMT_SetSaveFormat(png);
    return FMT_Save(files[1], *small, 0x0004, 0, 24) ? kExitOk : kExitFailed;
}

}  // namespace hm::cli
