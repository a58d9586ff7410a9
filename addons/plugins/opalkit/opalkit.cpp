// The add-on library. At start-up it registers every format plugin of the
// plugin folder with the frame window (from the record each exports as data,
// without loading it, where it exports one); its message handlers leave every
// message to the program. It also answers the questions format plugins ask
// of the program while they save (the owner of their dialogs, whether a batch
// runs and which run it is) and takes their notice of a cancelled save.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "addons/plugin_abi.h"

#define HM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr unsigned kMsgRegisterFormat = 5711;
constexpr char kSelf[] = "opalkit.so";

std::uintptr_t g_frame = 0;

bool endsWithSo(const std::string& name) {
    return name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".so") == 0;
}

// Looks an entry up by any letter case, as the program does.
void* entry(void* handle, const char* name) {
    if (void* p = dlsym(handle, name)) return p;
    std::string up(name), low(name);
    for (char& c : up) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (char& c : low) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (void* p = dlsym(handle, up.c_str())) return p;
    return dlsym(handle, low.c_str());
}

// The path with every link resolved; empty when it does not exist.
std::string realPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return std::string();
    std::string s(r);
    std::free(r);
    return s;
}

// What a plugin's file says of its registration, read without loading it.
enum class FileRecord {
    Found,      // the record it exports as data
    None,       // no init entry: not a format plugin (the hot-key plugin, the drawing module)
    MustLoad,   // an init entry and no record: only a call of the entry tells
};

// Reads the plugin's HM_FMT_RECORD from its dynamic symbol table, so that
// registering it costs no load of the plugin and the libraries it links (the
// EXE writer's Qt among them). Anything this reader does not follow (another
// word size or byte order, a table out of the file) is left to the loader.
FileRecord readRecord(const std::string& path, HM_FormatRecord& rec) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileRecord::MustLoad;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof(Elf64_Ehdr)) ||
        st.st_size > (off_t(1) << 30)) {
        close(fd);
        return FileRecord::MustLoad;
    }
    const std::size_t size = std::size_t(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return FileRecord::MustLoad;
    const auto* file = static_cast<const unsigned char*>(map);
    const auto within = [size](std::uint64_t offset, std::uint64_t bytes) {
        return offset <= size && bytes <= size - offset;
    };
    FileRecord result = FileRecord::MustLoad;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file, sizeof eh);
    const bool native = std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
                        eh.e_ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
    // A file cut short inside what it asks to be mapped is never handed to
    // the loader, which would fault on the missing pages.
    if (native) {
        bool whole = eh.e_phentsize == sizeof(Elf64_Phdr) &&
                     within(eh.e_phoff, std::uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr));
        for (std::size_t i = 0; whole && i < eh.e_phnum; ++i) {
            Elf64_Phdr ph;
            std::memcpy(&ph, file + eh.e_phoff + i * sizeof(Elf64_Phdr), sizeof ph);
            if (ph.p_type == PT_LOAD && !within(ph.p_offset, ph.p_filesz)) whole = false;
        }
        if (!whole) {
            munmap(map, size);
            return FileRecord::None;
        }
    }
    if (native && eh.e_shentsize == sizeof(Elf64_Shdr) && within(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) {
        std::vector<Elf64_Shdr> sections(eh.e_shnum);
        if (!sections.empty()) std::memcpy(sections.data(), file + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
        for (const Elf64_Shdr& symtab : sections) {
            if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= sections.size()) continue;
            const Elf64_Shdr& strtab = sections[symtab.sh_link];
            if (!within(symtab.sh_offset, symtab.sh_size) || !within(strtab.sh_offset, strtab.sh_size)) break;
            const auto* names = reinterpret_cast<const char*>(file + strtab.sh_offset);
            const auto named = [&](const Elf64_Sym& sym, const char* name) {
                const std::size_t len = std::strlen(name);
                return sym.st_name < strtab.sh_size && strtab.sh_size - sym.st_name > len &&
                       strncasecmp(names + sym.st_name, name, len) == 0 && names[sym.st_name + len] == '\0';
            };
            bool init = false, found = false;
            const std::size_t count = std::size_t(symtab.sh_size / sizeof(Elf64_Sym));
            for (std::size_t i = 0; i < count; ++i) {
                Elf64_Sym sym;
                std::memcpy(&sym, file + symtab.sh_offset + i * sizeof(Elf64_Sym), sizeof sym);
                if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections.size()) continue;
                if (named(sym, "HM_FMT_INIT")) init = true;
                if (!found && named(sym, "HM_FMT_RECORD") && sym.st_size == sizeof(HM_FormatRecord)) {
                    // The record's bytes: inside its section, and the section inside the file.
                    const Elf64_Shdr& in = sections[sym.st_shndx];
                    const std::uint64_t at = sym.st_value - in.sh_addr;
                    if (in.sh_type == SHT_PROGBITS && sym.st_value >= in.sh_addr && in.sh_size >= sizeof rec &&
                        at <= in.sh_size - sizeof rec && within(in.sh_offset, in.sh_size)) {
                        std::memcpy(&rec, file + in.sh_offset + at, sizeof rec);
                        found = true;
                    }
                }
            }
            result = found && init ? FileRecord::Found : init ? FileRecord::MustLoad : FileRecord::None;
            break;
        }
    }
    munmap(map, size);
    return result;
}

// Asks one plugin for its record and registers it; the plugin is freed again.
// `realDir` is the plugin folder with its links resolved: a file that is a
// link to somewhere else is not loaded, as the program would not load it for
// a load or save either.
void registerPlugin(const std::string& dir, const std::string& realDir, const std::string& name) {
    const std::string path = dir + "/" + name;
    const std::string real = realPath(path);
    if (real.size() <= realDir.size() || real.compare(0, realDir.size(), realDir) != 0 ||
        real[realDir.size()] != '/' || real.find('/', realDir.size() + 1) != std::string::npos)
        return;
    if (path.size() >= sizeof(HM_FormatRecord::dllFile)) {
        const std::string text = "The plugin " + path + " is not used: its path is longer than " +
                                 std::to_string(sizeof(HM_FormatRecord::dllFile) - 1) + " bytes.";
        HM_ShowText(text.c_str());
        return;
    }
    HM_FormatRecord rec;
    std::memset(&rec, 0, sizeof rec);
    const FileRecord told = readRecord(path, rec);
    if (told == FileRecord::None) return;
    if (told == FileRecord::Found) {
        // An empty extension registers nothing, as an init that returns 0.
        if (rec.extension[0] == '\0') return;
    } else {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        auto version = reinterpret_cast<HM_FmtVersionFn>(entry(h, "HM_FMT_VERSION"));
        auto init = reinterpret_cast<HM_FmtInitFn>(entry(h, "HM_FMT_INIT"));
        const bool ok = version && init && version(0, 0) == HM_FMT_CONTRACT_VERSION && init(1, &rec) != 0;
        dlclose(h);
        if (!ok) return;
    }
    // The plugin's texts must end inside their fields.
    rec.extension[sizeof rec.extension - 1] = '\0';
    rec.description[sizeof rec.description - 1] = '\0';
    std::memcpy(rec.dllFile, path.c_str(), path.size() + 1);
    HM_FrameMessage(kMsgRegisterFormat, 0, reinterpret_cast<std::intptr_t>(&rec));
}

}  // namespace

HM_EXPORT int LIB_InitOpalKit(std::uintptr_t frame, std::uintptr_t, int) {
    g_frame = frame;
    char dir[4096];
    if (HM_PluginDir(dir, sizeof dir) == 0) return 0;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (endsWithSo(n) && strcasecmp(n.c_str(), kSelf) != 0) names.push_back(n);
        }
        closedir(d);
    }
    // A fixed order, so the rows get the same indices on every start.
    std::sort(names.begin(), names.end());
    const std::string real = realPath(dir);
    if (real.empty()) return 1;
    for (const std::string& n : names) registerPlugin(dir, real, n);
    return 1;
}

HM_EXPORT int LIB_MessageHandler(std::uintptr_t, unsigned, std::uintptr_t, std::int32_t, std::int32_t*) { return 0; }
HM_EXPORT int LIB_MDIMessageHandler(std::uintptr_t, unsigned, std::uintptr_t, std::int32_t, std::int32_t*) {
    return 0;
}
HM_EXPORT int LIB_InitOpalKitFinish() { return 0; }
HM_EXPORT int LIB_CountFunctionDLLs() { return 0; }
HM_EXPORT std::uintptr_t LIB_GetFunctionDLLHandle(int) { return 0; }

// The four services format plugins import.
// The window that owns a plugin's dialogs (0: none).
HM_EXPORT std::uintptr_t OPK_OwnerWindow() { return g_frame; }
// Nonzero while a batch runs.
HM_EXPORT int OPK_BatchRunning() { return HM_BatchRunning(); }
// The number of the current batch run: the same for every file of one run.
HM_EXPORT int OPK_BatchRunsCount() { return HM_BatchRunsCount() & 0xFFFF; }
// A plugin abandoned a save; 4: the user cancelled it.
HM_EXPORT int OPK_SaveAbandoned(int reason) {
    HM_NoteAbandoned(reason);
    return 0;
}
