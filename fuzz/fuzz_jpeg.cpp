// The JPEG reader plugin on arbitrary bytes, called as the program calls it:
// loaded from the plugin folder for the load, its DIB checked on the way in.
#include "addons/format_plugin.h"
#include "fuzz/fuzz_support.h"
#include "platform/module.h"

namespace {

int loadJpeg(const char* path, hm::Dib* out) {
    static const std::string dll = hm::MOD_PluginDir() + "/djpeg.so";
    // The fuzzer keeps counters inside the plugin: one extra reference keeps
    // it mapped when each load frees it again.
    static const hm::Module keep = hm::Module::open(dll);
    return hm::PLG_Load(dll, path, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadThroughFile(loadJpeg, data, size);
    return 0;
}
