// Drop-box protocol, the contract with whatever writes into a queue's folder:
//   name ends in "~"       already taken by the queue; never looked at
//   name ends in ".XXX"    still being written; passed by
//   name ends in ".ADD"    a reference: at most 519 bytes "path,name[,copies]"
//   anything else          a print file, taken once nobody has it open and
//                          its type is known
// A taken print file is renamed in place with its last character replaced by
// "~" (JOB.BKL becomes JOB.BK~) and owned by its job.  A file a reference
// names is taken where it lies and is never owned: removing the job leaves
// it alone.  The scan itself is CWinCorvdDoc::ScanDropBox.
#pragma once
#include <string>

// The name a taken file gets: its last character replaced by "~".
std::string TakenName(const std::string &path);

// A reference's text split into path, name and copies (0 when none given).
// False when the text has no comma.
bool ParseAddReference(const std::string &text, std::string *path, std::string *name, int *copies);
