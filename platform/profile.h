// The profile: an INI file of named sections holding keys with text values,
// read and written by the program itself. Sections and keys match without
// regard to case; lines the program does not understand are kept as they
// are; every write replaces the file atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hm {

class Profile {
public:
    Profile() = default;
    explicit Profile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // Reads the file; a missing file is an empty profile.
    bool load();
    // Writes the file atomically (creating its folder); false on failure.
    bool save() const;

    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    std::string getString(const std::string& section, const std::string& key, const std::string& def) const;
    // The leading signed decimal number of the value, else `def`.
    int getInt(const std::string& section, const std::string& key, int def) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    void remove(const std::string& section, const std::string& key);
    std::vector<std::string> keys(const std::string& section) const;

private:
    struct Line {
        std::string text;     // the line as read (kept for anything that is not key=value)
        std::string section;  // the section the line belongs to
        std::string key;      // empty unless a key=value line
        std::string value;
    };
    std::string path_;
    std::vector<Line> lines_;
};

// The user's profile: $HUEMASON_PROFILE, else $HUEMASON_CONFIG_DIR/win.ini,
// else ${XDG_CONFIG_HOME:-~/.config}/huemason/win.ini.
std::string PRO_DefaultPath();
// The profile in use, loaded on first use from PRO_DefaultPath().
Profile& PRO_User();
// Forgets the loaded profile so the next PRO_User() reads it again (tests).
void PRO_Reset();

int PRO_GetProfileInt(const std::string& section, const std::string& key, int def);
std::string PRO_GetProfileString(const std::string& section, const std::string& key, const std::string& def);
// Stores the value and writes the profile; false when the file cannot be written.
bool PRO_WriteProfileString(const std::string& section, const std::string& key, const std::string& value);

}  // namespace hm
