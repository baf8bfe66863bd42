// What Delete Queue removes: only what the queue made.  The queue made its
// own folder (a folder directly inside the "Q" folder), the "BKL" folder in
// it, and the files it took from its drop box (their names end in "~");
// its jobs own the files they took.  Which file the queue made is the
// document's rule (CWinCorvdDoc::MadeByQueue), the one its job removal
// follows too.  A drop box the user chose elsewhere is the user's folder:
// it stays, with everything the queue did not take.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct QueueFolders {
  std::string qFolder;             // the application's "Q" folder
  std::string queueFolder;         // the folder made for the queue
  std::vector<std::string> owned;  // files of the queue's jobs that own them
};

// True for a folder made for a queue: a real folder (no link) directly in
// the "Q" folder.  A queue file names its folder itself and may name any other.
bool IsQueuesOwnFolder(const std::string &qFolder, const std::string &folder);

// True for a file lying directly in folder, however the two spell it.
bool DirectlyIn(const std::string &file, const std::string &folder);

// Removes the queue's own files (the owned ones and the taken files of its
// own folder that no job names, each as madeByQueue allows: the document's
// rule) and, when nothing else is left in it, its folder.  False when the
// queue's folder stays because it holds something the queue did not make
// (the user must look at it); a folder that is not the queue's own is never
// touched and gives true.
bool RemoveQueueFolders(const QueueFolders &q, const std::function<bool(const std::string &)> &madeByQueue);
