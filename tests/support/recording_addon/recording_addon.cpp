// An add-on library for the tests: it records every message its two handlers
// are given and handles the ones the test names, with the result it names.
#include <cstddef>
#include <cstdint>
#include <vector>

#define REC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Seen {
    int image;  // 1: the image-window handler, 0: the frame's
    std::uintptr_t window;
    unsigned message;
    std::uintptr_t wParam;
    std::int32_t lParam;
};

std::vector<Seen> g_seen;
unsigned g_take[2] = {0, 0};
std::int32_t g_result = 0;

int handle(int image, std::uintptr_t w, unsigned m, std::uintptr_t wp, std::int32_t lp, std::int32_t* result) {
    g_seen.push_back({image, w, m, wp, lp});
    if (m != g_take[image]) return 0;
    if (result) *result = g_result;
    return 2;
}

}  // namespace

REC_EXPORT int LIB_InitOpalKit(std::uintptr_t, std::uintptr_t, int) { return 1; }
REC_EXPORT int LIB_MessageHandler(std::uintptr_t w, unsigned m, std::uintptr_t wp, std::int32_t lp, std::int32_t* r) {
    return handle(0, w, m, wp, lp, r);
}
REC_EXPORT int LIB_MDIMessageHandler(std::uintptr_t w, unsigned m, std::uintptr_t wp, std::int32_t lp,
                                     std::int32_t* r) {
    return handle(1, w, m, wp, lp, r);
}

// The handler (1: image windows, 0: the frame) handles `message` from now
// on, answering `result` (message 0: none).
REC_EXPORT void REC_Take(int image, unsigned message, std::int32_t result) {
    g_take[image ? 1 : 0] = message;
    g_result = result;
}
REC_EXPORT void REC_Clear() { g_seen.clear(); }
REC_EXPORT std::size_t REC_Count() { return g_seen.size(); }
// The i-th message seen: 1 when there is one.
REC_EXPORT int REC_Get(std::size_t i, int* image, std::uintptr_t* window, unsigned* message, std::uintptr_t* wParam,
                       std::int32_t* lParam) {
    if (i >= g_seen.size()) return 0;
    const Seen& s = g_seen[i];
    *image = s.image;
    *window = s.window;
    *message = s.message;
    *wParam = s.wParam;
    *lParam = s.lParam;
    return 1;
}
