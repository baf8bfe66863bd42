// What Delete Queue removes: only what the queue made.  The queue made its
// own folder (a folder directly inside the "Q" folder) and the "BKL" folder
// in it; the files it took from its drop box go with their jobs first
// (CJob::RemoveFiles).  Anything else in the folder, a "~" name the queue
// did not give among them, is someone else's: the folder then stays.  A
// drop box the user chose elsewhere is the user's folder: it stays, with
// everything the queue did not take.
#pragma once
#include <string>

struct QueueFolders {
  std::string qFolder;      // the application's "Q" folder
  std::string queueFolder;  // the folder made for the queue
};

// True for a folder made for a queue: a real folder (no link) directly in
// the "Q" folder.  A queue file names its folder itself and may name any other.
bool IsQueuesOwnFolder(const std::string &qFolder, const std::string &folder);

// Removes the queue's own folder (and its empty "BKL" folder) when nothing
// else is left in it.  False when the folder stays because it holds
// something the queue did not make (the user must look at it); a folder
// that is not the queue's own is never touched and gives true.
bool RemoveQueueFolders(const QueueFolders &q);

// Delete Queue first renames the queue file to its removal mark: from that
// moment the queue is gone (no start opens a mark as a queue), and the mark
// keeps what the rest of the deletion needs (the printer's name, the jobs and
// their files, the folders).  The mark goes last; a start that finds one
// finishes the deletion a kill cut short.
std::string RemovalMarkOf(const std::string &queueFile);
bool IsRemovalMark(const std::string &name);

// True for a folder that a new queue made and whose queue file never became
// whole (the start that made it was killed): a real folder of this user,
// holding nothing, or only the empty "BKL" folder made with it.  A new queue
// of the same name takes it again.
bool IsFolderOfAQueueNeverMade(const std::string &folder);
