// Shared objects loaded at run time (plugins and the add-on library).
#pragma once

#include <string>

namespace hm {

class Module {
public:
    Module() = default;
    ~Module() { close(); }
    Module(Module&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
    Module& operator=(Module&& o) noexcept {
        if (this != &o) {
            close();
            handle_ = o.handle_;
            o.handle_ = nullptr;
        }
        return *this;
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the shared object at `path` (a full path: no search is made).
    static Module open(const std::string& path);
    explicit operator bool() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    // The symbol whose name equals `name` without regard to letter case (the
    // exact spelling is tried first).
    void* symbolNoCase(const char* name) const;
    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }
    void close();

private:
    void* handle_ = nullptr;
};

// The folder the program's plugins and add-ons live in, found from the
// program's own location and never outside its install; $HUEMASON_PLUGIN_DIR
// overrides.
std::string MOD_PluginDir();
// The plugin folder of the program at `exe` (a full path, links resolved):
// <dir>/lib/huemason when the program's folder <dir> holds one (installed
// flat by setup), <prefix>/lib/huemason for a program in <prefix>/bin, else
// <dir>/plugins (a build tree).
std::string MOD_PluginDirFor(const std::string& exe);

}  // namespace hm
