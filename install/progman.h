// Program groups. The setup builds its groups by sending the old Program
// Manager commands ("[creategroup(G)]", "[additem(...)]", ...); here a back
// end carries them out as freedesktop menu entries: a folder of .desktop
// files under $XDG_DATA_HOME/applications for each group, a .directory file
// naming the group and a menu merge file that puts the group in the menu.
// Nothing named by a command is ever run.
#pragma once

#include <string>
#include <vector>

namespace hm {

struct InfScript;

// Where the back end writes: ${XDG_DATA_HOME:-~/.local/share} and
// ${XDG_CONFIG_HOME:-~/.config} unless set otherwise (tests).
struct MenuPaths {
    std::string dataHome;
    std::string configHome;
};
MenuPaths PM_DefaultMenuPaths();
void PM_SetMenuPaths(const MenuPaths& paths);
const MenuPaths& PM_GetMenuPaths();

// Every command sent, in order (the conversation's transcript).
std::vector<std::string>& PM_CommandLog();

// Opens the conversation when there is none (false when the menu folders
// cannot be made); with `replace` the group is deleted first; then it is
// created (or brought to the front when it exists).
bool PM_Connect(const std::string& group, bool replace);
// Sends one command; true when it was carried out.
bool PM_Execute(const std::string& command);
void PM_Close();
bool PM_Connected();

// What PM_BuildGroups needs of the setup.
struct GroupBuild {
    const InfScript* script = nullptr;
    std::string destination;           // the chosen destination directory
    int screenWidth = 640, screenHeight = 480;
    std::string progmanIni;            // the private profile that gets the window placement
};

// The most program groups, and items in each, that one setup makes.
inline constexpr std::size_t kPmMaxGroups = 64;
inline constexpr std::size_t kPmMaxItems = 256;

// Writes the window placement, then builds every group of [progman.groups]
// with its items (after a successful copy).
void PM_BuildGroups(const GroupBuild& build);

// The private profile "progman.ini" in the configuration folder
// ($HUEMASON_CONFIG_DIR, else ${XDG_CONFIG_HOME:-~/.config}/huemason).
std::string PM_ProgmanIniPath();

// A file-name-safe form of a group or item title: lower-case letters, digits
// and single dashes, never empty.
std::string PM_Slug(const std::string& name);
// A value of the Exec key: the program's path quoted and escaped by the
// Desktop Entry rules.
std::string PM_ExecValue(const std::string& program);

}  // namespace hm
