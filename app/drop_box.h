// Drop-box protocol, the contract with whatever writes into a queue's folder:
//   name ends in "~"       already taken by the queue; never looked at
//   name ends in ".XXX"    still being written; passed by
//   name ends in ".ADD"    a reference: at most 519 bytes "path,name[,copies]",
//                          deleted once its job is written; one the queue
//                          cannot delete is not followed: it waits
//   NAME.RKL beside a      a PKL page's raster companion: taken with its page
//   page NAME.PKL          (renamed NAME.RK~) when the page's dropper may read
//                          it; else left alone, and the page goes without it;
//                          the page waits while its companion is written, as
//                          a print file does (below)
//   anything else          a print file, taken once nobody has it open, its
//                          size and modification time are those of the
//                          previous scan, its type is known and the queue
//                          may rename it
//   symbolic links, pipes, sockets and devices are never taken nor opened
// A drop box may be shared with other users (job_file.h): the folder is
// reached by a walk no other user can steer (platform/safe_path.h) and
// everything in it is done relative to that folder's descriptor; every
// file, and every file a reference names, is looked at through one
// descriptor opened as its owner would open it, without following a link
// or taking a terminal; a file with more than one link waits; and a job
// keeps the device and inode of the file it took.  The type found in a file's header is kept
// until the file's identity, size or times change.  What waits because the
// queue may not rename or delete it (a drop box it may not write, another
// user's file in a sticky one, an immutable file) is logged once.  A taken
// print file is renamed in place with its last character replaced by "~"
// (JOB.BKL becomes JOB.BK~) and owned by its job.
// The scan writes its jobs (marked as being taken) before it renames their
// files, renames them, and then writes them as taken: an opening after a
// kill finishes or undoes exactly those jobs, and never looks at a "~" name
// that no job of the queue gave.  A file a reference names is followed only
// as far as the reference's owner could read it, and is exposed where it
// lies and never deleted; one that lies in the drop box itself is taken as
// a print file is, under the reference's name and copies.  A job asking
// more than kMaxCopies copies is added failed, with the reason.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "job.h"
#include "platform/file_claim.h"

class DropBoxWatch;

// What the scan asks of the queue; the queue document answers.
class DropBoxQueue {
 public:
  virtual ~DropBoxQueue() = default;
  // A job for a file: the queue's defaults, the next id.
  virtual CJob MakeJob(int fileType, const std::string &name, const std::string &path, int &showOnce) = 0;
  // Appends the jobs (and writes the queue file); answers their ids.
  virtual std::vector<int> AddJobs(std::vector<CJob> jobs, bool sorted) = 0;
  virtual std::vector<CJob> Jobs() = 0;
  // True when the queue file holds the jobs as they are now.
  virtual bool JobsWritten() = 0;
  // Removes the jobs (with their files when removeFiles); answers the kept.
  virtual int RemoveJobs(const std::vector<int> &ids, bool removeFiles) = 0;
  // The jobs' files have their taken names: the jobs may run (and are written).
  virtual void FinishTaking(const std::vector<int> &ids) = 0;
  // A line of the queue's log: what the scan refused, and why.
  virtual void Log(const std::string &text) { (void)text; }
  // What keeps the whole drop box from being scanned, and that it is back:
  // a person must hear of it (the log, and the command-line host's error
  // output).
  virtual void DropBoxTrouble(const std::string &text) { Log(text); }
};

// One scan of the drop-box folder: every file that may be taken is renamed
// and becomes a job; the jobs are added together once every file has been
// looked at.  Answers the jobs added.
int ScanDropBoxFolder(const std::string &box, DropBoxWatch &watch, DropBoxQueue &queue);

// At opening: a job written while its file was being taken gets its taken
// file (when the rename happened) or goes (when it did not: the file waits
// under its name for the next scan); a job whose taken file is gone (the
// program ended between deleting it after the job's success and writing
// the queue file) goes; a reference whose job was written goes.  Nothing
// else in the drop box is looked at.
void RecoverTakenFiles(const std::string &box, DropBoxQueue &queue);

// The name a taken file gets: its last character replaced by "~".
std::string TakenName(const std::string &path);

// The type of the file open on fd (read through that descriptor, never by
// a name) named name, or -1 when it is of no known type.
int DetectDropBoxType(int fd, const std::string &name);

// A reference's text split into path, name and copies (0 when none given).
// False when the text has no comma.
bool ParseAddReference(const std::string &text, std::string *path, std::string *name, int *copies);

// What a scan saw of each file at the previous look.  A writer that closes
// its file between steps is not seen by the in-use test; a file whose size,
// modification or change time or identity changed since the previous look is still
// being written, and one seen for the first time has not shown that it
// rests yet.  The type found in a file's header is kept with what was seen,
// so that a file lying there unchanged (of no known type, say) is not read
// again at every scan; and what was said of a file that waits is said once.
class DropBoxWatch {
 public:
  // True when the file of status st at path is the same file, of the same
  // size, modification and change time, as at the previous look; records what it
  // sees now (and forgets its type when it changed).  Asked again within
  // one look, it gives the same answer.
  bool Settled(const std::string &path, const struct stat &st);
  // The type found in the header of the file at path, now of status st:
  // detect (reading through fd) only when none is known for the file as it
  // is now (fd -1: only what is known, kNotRead when nothing is).  -1 for a
  // file of no known type.
  static constexpr int kNotRead = -2;
  int Type(const std::string &path, const struct stat &st, int fd);
  // True the first time this reason is given for the file at path as it
  // is now (to be said then), false after.
  bool FirstSaid(const std::string &path, const std::string &reason);
  // True when reason was said of the file at path as it is now: a refusal
  // that an unchanged file would get again need not be asked again.
  bool Said(const std::string &path, const std::string &reason) const;
  // A reference whose job was made but which could not be deleted: not
  // followed again while it stays as it is.
  bool Followed(const std::string &path) const;
  void SetFollowed(const std::string &path, const struct stat &st);
  // True when why (empty: the drop box was reached) differs from what was
  // last said of the drop box itself: it is to be said now.
  bool BoxChanged(const std::string &why);
  // Forgets the files not looked at since the previous EndLook.
  void EndLook();
  // How many headers have been read: what the types kept save.
  unsigned HeadersRead() const { return headersRead_; }
  // What the process table showed held at earlier scans.
  platform::HeldFiles &Held() { return held_; }

 private:
  struct Seen {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
    unsigned look = 0;
    bool rested = false;  // unchanged since the look before look
    bool typed = false;
    int type = -1;
    std::string said;
    bool followed = false;
    // The same file, of the same size and times, as the status st says.
    bool SameAs(const struct stat &st) const;
  };
  std::unordered_map<std::string, Seen> seen_;
  unsigned look_ = 0;
  unsigned headersRead_ = 0;
  std::string boxSaid_;
  platform::HeldFiles held_;
};

// What stays in a drop box that no scan takes as it stands, and whether
// anything there may still be taken.
struct DropBoxSurvey {
  bool pending = false;                                      // something is being written, or will be taken
  std::vector<std::pair<std::string, std::string>> untaken;  // name, why
};
// Looks at every entry of the folder as the scan does, without taking or
// changing anything; in a folder this process may not write, nothing can be
// taken, and each file that would be is untaken with that reason.  watch
// keeps the survey's own previous look.
DropBoxSurvey SurveyDropBox(const std::string &folder, DropBoxWatch &watch);
