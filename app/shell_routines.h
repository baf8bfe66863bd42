// Shell routines of the main frame and of the first-run clean-up: removing
// a folder tree, the shell's special folders (start-up folders and programs
// menus, kept under the system root here) and the shortcuts in them.
#pragma once
#include <string>

// Special folders, numbered as the shell numbers them.
enum SpecialFolder : int {
  kFolderPrograms = 0x02,
  kFolderStartup = 0x07,
  kFolderCommonPrograms = 0x17,
  kFolderCommonStartup = 0x18,
};

// Deletes every file and, recursively, every subfolder, then the folder.
// False at once for an entry that cannot be deleted or a folder that cannot
// be listed; a folder that cannot be removed answers false unless force.
// True for a folder that does not exist.  Symbolic links are removed as
// links: the walk never leaves the tree.
bool DeleteTree(const std::string &folder, bool force);

// The path of a special folder (made when missing); false for an id this
// system does not have.
bool GetSpecialFolder(int id, std::string *path);
// Deletes the shortcut name + ".lnk" of a special folder (or of its subfolder).
bool DeleteShortcut(int id, const std::string &subfolder, const std::string &name);
// Deletes the special folder's folder name with everything in it.
bool DeleteMenuFolder(int id, const std::string &name);
