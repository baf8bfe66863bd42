// Reaching a folder that other users may steer the way to.  A folder that
// others can write (a shared drop box, or the folder that holds one) lets
// them rename names and put symbolic links in their place at any moment; a
// program that then works by path may be led into a folder of its own
// operator's.  The folder is reached once, component by component through
// descriptors, following a symbolic link only where nobody but the
// superuser or this process's user could have put it there; all later work
// goes relative to the descriptor so reached.
#pragma once
#include <string>

namespace platform {

// Opens the folder at path for listing (O_RDONLY|O_DIRECTORY), walking it
// from "/" (or the current folder for a relative path) without following
// any link, except a link on the way that belongs to the superuser or this
// process's effective user and lies in a folder of theirs that nobody else
// may write.  The folder itself is never a link.  Answers the descriptor,
// or -1 with why set (the reason, naming the step that was refused).
int OpenFolderSafely(const std::string &path, std::string *why);

}  // namespace platform
