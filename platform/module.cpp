#include "platform/module.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <strings.h>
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

void* Module::symbolNoCase(const char* name) const {
    if (!handle_ || !name) return nullptr;
    if (void* p = ::dlsym(handle_, name)) return p;
    // Walk the object's dynamic string table for a spelling that matches.
    link_map* map = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return nullptr;
    const char* strtab = nullptr;
    std::size_t strsz = 0;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) {
            ElfW(Addr) a = d->d_un.d_ptr;
            if (a < map->l_addr) a += map->l_addr;  // some loaders leave it unrelocated
            strtab = reinterpret_cast<const char*>(a);
        } else if (d->d_tag == DT_STRSZ) {
            strsz = std::size_t(d->d_un.d_val);
        }
    }
    if (!strtab || strsz == 0) return nullptr;
    const std::size_t len = std::strlen(name);
    for (std::size_t at = 0; at < strsz;) {
        const char* s = strtab + at;
        const std::size_t n = ::strnlen(s, strsz - at);
        if (n == len && ::strncasecmp(s, name, len) == 0) {
            if (void* p = ::dlsym(handle_, s)) return p;
        }
        at += n + 1;
    }
    return nullptr;
}

void Module::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string MOD_PluginDirFor(const std::string& exe) {
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string dir = slash == 0 ? std::string() : exe.substr(0, slash);
    // Installed flat (setup's layout): the folder inside the program's own
    // folder. Whoever can create it there can replace the program itself.
    const std::string flat = dir + "/lib/huemason";
    if (isDir(flat)) return flat;
    // Installed under a prefix: <prefix>/bin beside <prefix>/lib. The
    // parent of any other folder is outside the install and never looked at.
    const std::size_t up = dir.rfind('/');
    if (up != std::string::npos && dir.compare(up + 1, std::string::npos, "bin") == 0)
        return dir.substr(0, up) + "/lib/huemason";
    // A build tree.
    return dir + "/plugins";
}

std::string MOD_PluginDir() {
    if (const char* d = std::getenv("HUEMASON_PLUGIN_DIR"); d && *d) return d;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return MOD_PluginDirFor(std::string(buf, std::size_t(n)));
}

}  // namespace hm
