#include "platform/handles.h"

#include <unordered_map>

namespace hm {

namespace {

struct Entry {
    HandleKind kind;
    void* object;
};

constexpr std::uint16_t kMaxId = 0x7FFF;

std::unordered_map<std::uint16_t, Entry>& table() {
    static std::unordered_map<std::uint16_t, Entry> t;
    return t;
}
std::uint16_t g_next = 1;

}  // namespace

std::uint16_t HDL_Add(HandleKind kind, void* object) {
    auto& t = table();
    if (!object || t.size() >= kMaxId) return 0;
    // Ids cycle through the whole range so a just-freed id is not handed out
    // again at once (a caller holding it would reach the new object).
    for (;;) {
        std::uint16_t id = g_next;
        g_next = g_next >= kMaxId ? 1 : std::uint16_t(g_next + 1);
        if (!t.count(id)) {
            t[id] = Entry{kind, object};
            return id;
        }
    }
}

void* HDL_Get(HandleKind kind, std::uintptr_t id) {
    if (id == 0 || id > kMaxId) return nullptr;
    auto& t = table();
    auto it = t.find(std::uint16_t(id));
    return it != t.end() && it->second.kind == kind ? it->second.object : nullptr;
}

std::uint16_t HDL_Find(HandleKind kind, const void* object) {
    for (const auto& [id, e] : table())
        if (e.kind == kind && e.object == object) return id;
    return 0;
}

void HDL_Remove(std::uintptr_t id) {
    if (id == 0 || id > kMaxId) return;
    table().erase(std::uint16_t(id));
}

void HDL_Clear() {
    table().clear();
    g_next = 1;
}

}  // namespace hm
