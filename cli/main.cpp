// huemason: the command-line front end (convert, batch, info, formats). It needs no
// display; messages go to stderr with the file they are about.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addons/addon_library.h"
#include "addons/format_plugin.h"
#include "shell/frame_messages.h"
#include "cli/cli.h"
#include "formats/registry.h"
#include "hm_version.h"
#include "shell/settings.h"

namespace {

const char kUsage[] =
    "Usage: huemason COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  convert IN OUT [options]   read IN and write it as OUT, in the format of OUT's extension\n"
    "  batch --to EXT FILE...     convert many files (see 'huemason batch --help')\n"
    "  info FILE... [--json]      what a load of FILE finds: format, size, depth, colors, creator\n"
    "  formats [--json]           the formats, what each can load and save, per depth\n"
    "  thumbnail -s SIZE IN OUT   a PNG picture of IN at most SIZE pixels wide and high\n"
    "\n"
    "Run 'huemason COMMAND --help' for a command's options, 'huemason --version' for the version.\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace hm;
    // Skips argv[0], so the list starts with the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // A missing command is wrong usage, so the text goes to stderr with status 2; asked for by
        // --help it goes to stdout with status 0.
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    // A copy and not a reference, because the erase below moves the next argument into the front
    // element.
    const std::string cmd = args.front();
    args.erase(args.begin());
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    if (cmd == "--version" || cmd == "-V") {
        // HM_VERSION is joined to its neighbours at compile time, so it has to be a string
        // literal.
        std::fputs("huemason " HM_VERSION "\n", stdout);
        return cli::kExitOk;
    }
    // Set ahead of the loading steps, so that the command line's own service is in place while
    // they run.
    UI_SetService(&cli::ui());
    FMT_Init();
    SET_Load();
    // The add-on library registers the formats its plugins serve (JPEG among them).
    PLG_Install(FRM_Link());
    // The setup has to be finished here: the commands look formats up by row and extension, and
    // those of the plugins must be registered by then.
    LIB_Bind(0, 0, false);
    // A command gets the arguments without its own name, and what it returns is the exit status of
    // the program.
    if (cmd == "convert") return cli::runConvert(args);
    if (cmd == "batch") return cli::runBatch(args);
    if (cmd == "info") return cli::runInfo(args);
    if (cmd == "formats") return cli::runFormats(args);
    if (cmd == "thumbnail") return cli::runThumbnail(args);
    std::fprintf(stderr, "huemason: unknown command '%s'\n\n%s", cmd.c_str(), kUsage);
    return cli::kExitUsage;
}
