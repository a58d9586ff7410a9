// The program's MetaSurface: every call goes to the drawing module
// (metadraw.so in the plugin folder, codecs/meta_surface_module.h), loaded
// on the first surface and kept for the rest of the process. Programs that
// never draw a metafile never load it, nor Qt with it. Without the module a
// surface keeps nothing and draws nothing; SURF_Load says why.
#include "codecs/meta_surface.h"

#include <dlfcn.h>
#include <string>

#include "codecs/meta_surface_module.h"
#include "platform/module.h"

namespace hm {

namespace {

// Outcome of the one load attempt: either `calls` is set and `error` is empty, or `calls` is null
// and `error` holds the reason. `path` is filled in both cases, so a failure can name the file.
struct DrawModule {
    Module module;
    const HM_DrawModule* calls = nullptr;
    std::string path;
    std::string error;
};

const DisplayCaps* hostCaps() { return &DISP_Caps(); }

// The module keeps this pointer after its entry returns, so the host table has static lifetime.
const HM_DrawHost kHost = {HM_DRAW_CONTRACT_VERSION, hostCaps};

DrawModule* openModule() {
    auto* m = new DrawModule;
    const std::string dir = MOD_PluginDir();
    // With no plugin folder the path becomes "./metadraw.so".
    m->path = (dir.empty() ? std::string(".") : dir) + "/" HM_DRAW_MODULE_FILE;
    m->module = Module::open(m->path);
    if (!m->module) {
        // Read right after the failed open, because a later dl call may replace the message;
        // dlerror gives null when none is pending.
        const char* why = ::dlerror();
        m->error = why ? why : "not found";
        return m;
    }
    auto entry = m->module.function<HM_DrawEntryFn>(HM_DRAW_ENTRY);
    const HM_DrawModule* calls = entry ? entry(&kHost) : nullptr;
    // The size is compared only once the version matches. A table of another size would have its
    // function pointers at other offsets.
    if (!calls || calls->version != HM_DRAW_CONTRACT_VERSION || calls->size != sizeof(HM_DrawModule)) {
        m->error = "it is of another build";
        return m;
    }
    m->calls = calls;
    return m;
}

// Loaded once, by whichever thread asks first; never unloaded (the Qt
// objects it made live to the end of the process).
const DrawModule& drawModule() {
    // The static's initialization runs once even with several threads asking. A failed load is
    // kept too, so it is not tried again.
    static const DrawModule* m = openModule();
    return *m;
}

// Null after a failed load. A non-null `s` came from this table's `create`, so the members below
// test only `s` before calling.
const HM_DrawModule* calls() { return drawModule().calls; }

}  // namespace

Result<void> SURF_Load() {
    const DrawModule& m = drawModule();
    if (m.calls) return {};
    return fail(kMsgDrawModuleMissing, {m.path, m.error});
}

// `s` stays null when the module is missing or `create` runs out of memory.
struct MetaSurface::Impl {
    HM_DrawSurface* s = nullptr;
};

MetaSurface::MetaSurface(int width, int height) : d_(std::make_unique<Impl>()) {
    if (const HM_DrawModule* c = calls()) d_->s = c->create(width, height);
}

MetaSurface::~MetaSurface() {
    if (d_->s) calls()->destroy(d_->s);
}

bool MetaSurface::ok() const { return d_->s && calls()->ok(d_->s); }
int MetaSurface::width() const { return d_->s ? calls()->width(d_->s) : 0; }
int MetaSurface::height() const { return d_->s ? calls()->height(d_->s) : 0; }

void MetaSurface::fillWhite() {
    if (d_->s) calls()->fillWhite(d_->s);
}
void MetaSurface::setMapMode(int mode) {
    if (d_->s) calls()->setMapMode(d_->s, mode);
}
void MetaSurface::setWindowOrg(int x, int y) {
    if (d_->s) calls()->setWindowOrg(d_->s, x, y);
}
void MetaSurface::setWindowExt(int x, int y) {
    if (d_->s) calls()->setWindowExt(d_->s, x, y);
}
void MetaSurface::setViewportOrg(int x, int y) {
    if (d_->s) calls()->setViewportOrg(d_->s, x, y);
}
void MetaSurface::setViewportExt(int x, int y) {
    if (d_->s) calls()->setViewportExt(d_->s, x, y);
}
// Without a module surface the point is left unchanged.
void MetaSurface::lpToDp(long& x, long& y) const {
    if (d_->s) calls()->lpToDp(d_->s, &x, &y);
}

void MetaSurface::textExtent(std::span<const std::uint8_t> text, int& width, int& height) {
    width = height = 0;
    if (d_->s) calls()->textExtent(d_->s, text.data(), text.size(), &width, &height);
}

void MetaSurface::selectPalette(const std::vector<Rgb>& entries, bool matchColors) {
    if (d_->s) calls()->selectPalette(d_->s, entries.data(), entries.size(), matchColors ? 1 : 0);
}

void MetaSurface::play(const MetaRecord& record) {
    if (d_->s) calls()->play(d_->s, record.function, record.params.data(), record.params.size());
}

void MetaSurface::setWorkBudget(std::uint64_t pixels) {
    if (d_->s) calls()->setWorkBudget(d_->s, pixels);
}
bool MetaSurface::budgetExhausted() const { return d_->s && calls()->budgetExhausted(d_->s); }

std::vector<std::uint32_t> MetaSurface::pixels() const {
    std::vector<std::uint32_t> out;
    if (!d_->s) return out;
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return out;
    // The module gets no buffer length and writes width x height values, so the vector must have
    // that size before the call.
    out.resize(std::size_t(w) * std::size_t(h));
    calls()->pixels(d_->s, out.data());
    return out;
}

// Computed here without the module. Bit i of `code` is the result where pattern, source and
// destination bits spell i (4, 2, 1). Code 0xCC sets bits 2, 3, 6 and 7, those with the source bit
// on, so the result is `s`.
std::uint32_t MetaSurface::ternaryRop(std::uint8_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    std::uint32_t out = 0;
    for (int i = 0; i < 8; ++i)
        if ((code >> i) & 1) out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    // The complements set the top byte as well; the mask clears it.
    return out & 0xFFFFFF;
}

void SURF_EnsureFonts() {
    if (const HM_DrawModule* c = calls()) c->ensureFonts();
}

}  // namespace hm
