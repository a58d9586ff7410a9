// Feeds arbitrary bytes to the setup script reader and runs every lookup the
// setup makes over what it finds: sections, values, fields of every line,
// and the path parsing that turns fields into confined paths.
#include <cstdint>
#include <string>

#include "install/copy.h"
#include "install/inf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::InfScript inf = hm::INF_Parse({data, size});
    for (const char* name : {"disks", "app.copy.appstuff", "progman.groups", "data"}) {
        for (hm::InfLine l = hm::INF_FindSection(inf, name); l; l = hm::INF_NextLine(inf, l)) {
            for (int n = 0; n < 5; ++n) {
                std::optional<std::string> f = hm::INF_GetField(inf, l, n);
                if (f) (void)hm::COPY_SafeRelative(hm::COPY_ParseDiskPath(*f).path);
            }
            (void)hm::INF_LineCount(inf, l);
        }
    }
    (void)hm::INF_Lookup(inf, "data.defdir");
    (void)hm::INF_Lookup(inf, "needed.space.minspace");
    (void)hm::INF_Translate(&inf, "dialog.caption");
    // Lines' texts are looked up as dialog texts would be.
    for (std::size_t i = 0; i < inf.lines.size() && i < 64; ++i) (void)hm::INF_Translate(&inf, inf.lines[i]);
    return 0;
}
