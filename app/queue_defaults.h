// The queue's default settings of one file type, edited in the settings
// sheet from the view menu: which command edits which type under which
// title, and the edit itself.
#pragma once
#include <span>
#include <string>

#include "queue_list.h"

class CWinCorvdDoc;

struct QueueDefaultsCommand {
  unsigned command;  // menu command
  unsigned title;    // language string of the sheet's title
  int fileType;      // file-type code of the defaults record
};
std::span<const QueueDefaultsCommand> QueueDefaultsCommands();

// Runs the sheet on a copy of the queue's defaults of fileType, with the
// factory values of the queue's model for that type (the sheet's "Default"),
// on no particular option (kNoOption: the sheet's first page).
// OK stores the edited record and writes the queue file; true then.  No lock
// is held while the sheet is up.
bool EditQueueDefaults(CWinCorvdDoc &doc, int fileType, const std::string &title, const SettingsSheet &sheet);
