// Reading EPS and PostScript files: the program is drawn by Ghostscript
// (the `gs` program, run with an argument list, -dSAFER and time, memory
// and output limits), cropped to its bounding box, antialiased, at a given
// resolution, and read back as a 24-bit DIB. DOS binary EPS files carry
// their PostScript with an optional TIFF or metafile preview; the preview
// is what is left when Ghostscript is missing or fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// The parts of a file: the PostScript text and, in a DOS binary file, the
// preview (at most one kind is used: TIFF before metafile).
struct EpsParts {
    std::span<const std::uint8_t> postscript;
    std::span<const std::uint8_t> tiffPreview, wmfPreview;
    bool dosBinary = false;
    int version = 0;      // the major number of "%!PS-Adobe-N.M", else 0
    std::string creator;  // the %%Creator comment, if any
};

// Fails with 9478 when the bytes are neither PostScript nor a DOS binary
// EPS, 9477 when a DOS binary file's sections pass its end.
Result<EpsParts> EPS_Split(std::span<const std::uint8_t> file);

struct EpsRenderOptions {
    int dpi = 72;
    std::string program;  // the gs program's path; empty: looked up on $PATH
    int seconds = 30;
    std::uint64_t memoryBytes = 2ull << 30;
};

// What went wrong, for the message: Ghostscript's own error line, and the
// limits that were in force.
struct EpsDiagnostics {
    std::string detail;
    int seconds = 0;
    int dpi = 0;
};

// Draws the PostScript of `parts`.
Result<Dib> EPS_Render(const EpsParts& parts, const EpsRenderOptions& options, EpsDiagnostics* diagnostics);

}  // namespace hm
