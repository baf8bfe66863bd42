// Small utilities of the queue manager: message texts with their "WC%d: "
// prefix, the order of added file names, paths handed to the engine, folder
// removal and the file-exists test.
#pragma once
#include <string>

// Language string id; ids 40001-40199 are the program's numbered messages and
// carry "WC<n>: " in front.
std::string LoadAppString(unsigned id);

// Orders names as the add-files command does: character by character, a
// digit after any other character, others ignoring case.  -1, 0 or 1.
int CompareFileNames(const std::string &a, const std::string &b);

// Linux has no short names: the path goes to the engine as it is.  False when
// it does not fit the engine's 520-character path buffers (the engine would
// otherwise open a cut path, another file).
bool ShortPathForEngine(std::string *out, const std::string &path);

// Removes a folder with everything in it; stops at the first entry that
// cannot be removed and says so.  True for a folder that does not exist.
bool DeleteFolderTree(const std::string &folder);

bool FileExists(const std::string &path);

// A name or message as it goes into one line of the queue log or of an
// output read line by line: C-style escapes for the bytes that would end the
// line or fake another (\n, \r, \t, \\ and \xNN for the other control
// bytes and DEL), so that a file name never makes lines of its own.
std::string EscapeForLine(const std::string &text);

// An ownerless message box with the program's caption and OK; answers 0.
int ShowFailure(const std::string &text);
