// Files the user gives a queue: chosen in the add-files dialog, dropped on
// the queue list or pasted.  Each becomes a job that refers to the file
// where it lies (the job does not own it), and the jobs join the queue in
// name order.  A file whose type cannot be detected is asked about through
// FileTypePrompt, which the window shell implements with its dialog.
#pragma once
#include <string>
#include <vector>

#include "job.h"

class CWinCorvdDoc;

class FileTypePrompt {
 public:
  enum Answer { kOk = 1, kAbort = 2, kSkip = 5 };
  virtual ~FileTypePrompt() = default;
  // Asks for the type of fileName; on kOk *type is set.
  virtual int Ask(int *type, const std::string &fileName) = 0;
};

// The entries of the prompt's list, in order: text and file-type code.
struct FileTypeChoice {
  std::string text;
  int type;
};
std::vector<FileTypeChoice> PromptTypeChoices();
// The prompt's message about fileName.
std::string PromptText(const std::string &fileName);
// The add-files dialog's type list; "Autodetect" (-1) first.
std::vector<FileTypeChoice> AddFilesTypeChoices();
// The add-files dialog's filter, "description (pattern)|pattern|..." in wx's form.
std::string AddFilesFilter();

struct ImportResult {
  std::vector<CJob> jobs;
  bool aborted = false;
};

// Makes the jobs of paths in their order.  A symbolic link stands for its
// target (name and path).  forcedType -1 detects each file's type; copies
// other than 1 replace each job's copies.  Files that cannot be opened are
// reported one by one and passed by.
ImportResult MakeImportJobs(CWinCorvdDoc &doc, const std::vector<std::string> &paths, int forcedType, int copies,
                            FileTypePrompt &prompt);

// A drop or a paste: on abort no job of it is added.  Either way the views
// are updated and the queue starts when idle.  Answers the jobs added.
int ImportDroppedFiles(CWinCorvdDoc &doc, const std::vector<std::string> &paths, FileTypePrompt &prompt);
// The add command's end: jobs into the queue in name order, views updated,
// start-if-idle.
void AddJobsToQueue(CWinCorvdDoc &doc, std::vector<CJob> jobs);

// The folder the add dialog opens in ("ADDPATH"; the user's home folder when
// none is stored yet) and its update.
std::string AddFilesFolder();
void StoreAddFilesFolder(const std::string &folder);
