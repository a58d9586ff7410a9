#include "platform/module.h"

#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hm {

Module Module::open(const std::string& path) {
    Module m;
    if (path.empty() || path[0] != '/') return m;
    m.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m;
}

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void Module::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

std::string MOD_PluginDir() {
    if (const char* d = std::getenv("HUEMASON_PLUGIN_DIR"); d && *d) return d;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, std::size_t(n));
    std::string dir = exe.substr(0, exe.rfind('/'));
    std::string installed = dir.substr(0, dir.rfind('/')) + "/lib/huemason";
    struct stat st;
    if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    return dir + "/plugins";
}

}  // namespace hm
