/*
 * Moves the program's settings between the user profile and the setting slots, and registers the
 * program for the file extensions it can load. SET_Load comes first: it fills the slots that
 * SET_ApplyStartFormats reads and finds the program location that SET_RegisterExtensions writes
 * into the profile. Later changes are marked per slot, and SET_SaveChanged writes just those.
 */
#include "shell/settings.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

#include "formats/registry.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/text.h"

namespace hm {

namespace {

ProgramLocation g_location;

std::string executablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminator, so the length has to come from its result.
    return std::string(buf, std::size_t(n));
}

void findLocation() {
    g_location = ProgramLocation{};
    g_location.fileName = STR_Load(kMsgProgramFileName);
    std::string exe = executablePath();
    if (!exe.empty()) {
        std::size_t slash = exe.rfind('/');
        g_location.directory = exe.substr(0, slash);
        g_location.fileName = exe.substr(slash + 1);
    }
    // A program found through PATH is registered by its file name alone.
    // Whole entries are compared (a trailing slash aside): a directory that
    // only contains the program's as text does not find the program.
    if (const char* path = std::getenv("PATH"); path && !g_location.directory.empty()) {
        const std::string p = path;
        std::size_t start = 0;
        // `<=` lets an empty last entry be seen; the step past the final end then stops the loop.
        // With "/usr/bin/:/opt", the first entry is compared as "/usr/bin", and a lone "/" is
        // kept.
        while (start <= p.size()) {
            std::size_t end = p.find(':', start);
            if (end == std::string::npos) end = p.size();
            std::string entry = p.substr(start, end - start);
            while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
            if (entry == g_location.directory) {
                g_location.directory.clear();
                break;
            }
            start = end + 1;
        }
    }
}

}  // namespace

std::string SET_SectionName() {
    std::string s = STR_Load(kMsgProfileSection);
    if (s.size() > 15) s.resize(15);
    return s.empty() ? std::string("Tintor") : s;
}

void SET_Load(bool cegDriverPresent) {
    const std::string section = SET_SectionName();
    Profile& profile = PRO_User();
    for (const SettingDef* d = kSettingDefs; d->key != 0; ++d) {
        SET_MarkChanged(d->slot, false);
        // Slots of another kind are neither read from the profile nor written to it, but their
        // change marks are still cleared.
        if (d->kind != 0) continue;
        int def = d->slot == kSetCegSaveFileid ? int(kFmtCeg) : int(d->defaultValue);
        int v = profile.getInt(section, STR_Load(d->key), def);
        SET_Set(d->slot, std::int16_t(v));
    }
    findLocation();
    // Set after the loop so that the driver actually found overrides whatever the profile says.
    // With a driver present, fast palette matching is forced on as well.
    SET_Set(kSetCegDriver, cegDriverPresent ? 1 : 0);
    if (cegDriverPresent) SET_Set(kSetPalFastmatch, 1);
}

bool SET_SaveChanged() {
    const std::string section = SET_SectionName();
    Profile& profile = PRO_User();
    bool any = false;
    for (const SettingDef* d = kSettingDefs; d->key != 0; ++d) {
        if (d->kind != 0 || !SET_IsChanged(d->slot)) continue;
        SET_MarkChanged(d->slot, false);
        profile.set(section, STR_Load(d->key), std::to_string(SET_Get(d->slot)));
        any = true;
    }
    // With nothing changed, the profile is not saved and the result is true.
    return !any || profile.save();
}

void SET_ApplyStartFormats() {
    int load = SET_Get(kSetLoadProc), save = SET_Get(kSetSaveProc);
    // A row outside the registry, such as one from a profile written when more formats were
    // registered, falls back to kFmtDib.
    FMT_SetLoadFormat(load != -1 && load >= 0 && load < FMT_Count() ? load : kFmtDib);
    FMT_SetSaveFormat(save != -1 && save >= 0 && save < FMT_Count() ? save : kFmtDib);
}

void SET_RegisterExtensions() {
    Profile& profile = PRO_User();
    bool changed = false;
    for (int i = 0; i < FMT_Count(); ++i) {
        if (i == kFmtAll || !FMT_CanLoad(i)) continue;
        const std::string ext = TXT_Lower(FMT_GetExtension(i));
        // An extension that already has an entry keeps it, so another program's registration is
        // not overwritten.
        if (ext.empty() || !profile.getString("extensions", ext, "").empty()) continue;
        // For file name "prog" and extension "bmp", this gives "prog ^.bmp" when the directory is
        // on PATH, or "/opt/x/prog ^.bmp" when it is not.
        std::string value = g_location.directory.empty()
                                ? g_location.fileName + " ^." + ext
                                : g_location.directory + "/" + g_location.fileName + " ^." + ext;
        profile.set("extensions", ext, value);
        changed = true;
    }
    if (changed) profile.save();
}

const ProgramLocation& SET_ProgramLocation() { return g_location; }

}  // namespace hm
