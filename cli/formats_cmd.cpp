/*
 * Prints the registry of formats, one entry per row, as a table or as JSON. The arguments are all
 * checked before the list starts, so a wrong option leaves no partial output on stdout. Both loops
 * walk the rows from 0 to FMT_Count() - 1 and print that same index as the row number. The table
 * shows the save options as letters made by optionText, while JSON gives the raw flag value.
 */
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "formats/registry.h"

namespace hm::cli {

namespace {

const char kHelp[] =
    "Usage: huemason formats [--json]\n"
    "\n"
    "Lists the formats in the order that detection by name tries them: the row\n"
    "number (usable as --format or --from), the extension, whether files can be\n"
    "loaded and saved, and per depth (mono, 16, 256, 16-bit, 24-bit, 32-bit) the\n"
    "save options: C color, G gray, c may compress, A always compresses, - cannot\n"
    "save at that depth.\n";

// Builds the letters for one depth from its flags. kSaveCompressed is tested first, so a depth
// with both compression flags shows A and not c. Color, gray and compressible together give "CGc".
std::string optionText(std::uint8_t o) {
    if (o == 0) return "-";
    std::string s;
    if (o & kSaveColor) s += 'C';
    if (o & kSaveGray) s += 'G';
    if (o & kSaveCompressed) s += 'A';
    else if (o & kSaveCompressible) s += 'c';
    return s;
}

}  // namespace

int runFormats(const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (a == "--json") {
            json = true;
            continue;
        }
        complain("formats: unknown option '" + a + "'");
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    // The order has to match the depth slots 0 to 5 passed to FMT_SaveOptions, and the column
    // heads of the table below.
    static const char* const kDepths[] = {"mono", "16", "256", "16bit", "24bit", "32bit"};
    if (json) {
        std::printf("[\n");
        for (int i = 0; i < FMT_Count(); ++i) {
            // The text fields have no quotes in this format string, because jsonText supplies
            // them.
            std::printf("  {\"row\": %d, \"extension\": %s, \"description\": %s, \"load\": %s, \"save\": %s, "
                        "\"kind\": %d, \"formatId\": %u, \"saveOptions\": {",
                        i, jsonText(FMT_GetExtension(i)).c_str(), jsonText(FMT_GetDescription(i)).c_str(),
                        FMT_CanLoad(i) ? "true" : "false", FMT_CanSave(i) ? "true" : "false", FMT_GetKind(i),
                        unsigned(FMT_GetFormatId(i)));
            for (int d = 0; d < 6; ++d)
                std::printf("%s\"%s\": %d", d ? ", " : "", kDepths[d], FMT_SaveOptions(i, d));
            // JSON allows no comma after the last element, so the last row goes without.
            std::printf("}}%s\n", i + 1 < FMT_Count() ? "," : "");
        }
        std::printf("]\n");
        return kExitOk;
    }
    std::printf("%-4s %-4s %-4s %-4s  %-5s %-5s %-5s %-5s %-5s %-5s  %s\n", "row", "ext", "load", "save", "mono",
                "16", "256", "16bit", "24bit", "32bit", "description");
    for (int i = 0; i < FMT_Count(); ++i) {
        std::printf("%-4d %-4s %-4s %-4s ", i, FMT_GetExtension(i).c_str(), FMT_CanLoad(i) ? "yes" : "-",
                    FMT_CanSave(i) ? "yes" : "-");
        // Each cell brings its own leading space, which together with the one ending the format
        // above lines up with the two spaces in the header.
        for (int d = 0; d < 6; ++d) std::printf(" %-5s", optionText(FMT_SaveOptions(i, d)).c_str());
        std::printf("  %s\n", FMT_GetDescription(i).c_str());
    }
    return kExitOk;
}

}  // namespace hm::cli
