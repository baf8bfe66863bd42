// CJob: one job of a queue: its file (and a PKL job's raster companion), its
// file-type code, a copy of the queue's defaults for that type, its status,
// its last result text and its timing.
//
// Job record in the queue file (little-endian; strings in the archive's
// string form), at the version of the queue file:
//   int32 job id, int32 file type, int32 copies done, display name, file,
//   second file, int32 status, int32 time (ms), int32 owns files, message,
//   size text, CSettings record at the same version.
// A record read with status Printing comes back Waiting.
#pragma once
#include <functional>
#include <span>
#include <string>

#include "job_file.h"
#include "platform/archive.h"
#include "platform/geometry.h"
#include "settings_record.h"

// A queue keeps one defaults record a file-type code.
inline constexpr int kQueueDefaults = 15;

enum JobStatus : int { kJobWaiting = 0, kJobPrinting = 1, kJobDone = 2, kJobHold = 3, kJobFailed = 4 };

class CJob {
 public:
  CJob();
  // A job for a file: the queue's defaults for its type (for a BKL file
  // overwritten by its header's values) and the id given.  A BKL file that
  // cannot be opened throws platform::FileException.  showOnce lets the
  // "other recorder" message appear once per batch of files; unattended
  // keeps it quiet.
  CJob(int fileType, const std::string &name, const std::string &path, std::span<const CSettings> defaults, int id,
       bool unattended, int &showOnce);
  CJob(const CJob &) = default;
  CJob &operator=(const CJob &) = default;

  void Serialize(platform::Archive &ar, int version);

  std::string StatusText() const;
  std::string TypeName() const;
  std::string TimeText() const;
  // Deletes the job's own files: only a file the queue took (renamed "~" in
  // its drop box) and the companion beside it, each directly in one of the
  // folders and still the regular file taken (RemoveFileIn).  A file a
  // reference named where it lies, and anything else, is left alone.  A
  // job of an older queue file, whose taking is not recorded, deletes a
  // "~" name.  False when one of them could not be deleted.  Never throws.
  bool RemoveFiles(std::span<const std::string> folders) const;
  // True when the queue took the job's file (the deletion above applies).
  bool TookFile() const;
  // Pixel size of the job's frame: the calibration table's for its
  // resolution, else 2048 << resolution wide at an aspect of 3:2.
  platform::Size PixelResolution() const;
  // Degrees the image is turned; "automatic" turns portrait images by 90.
  int Rotation() const;

  int m_bOwnsFiles = 0;
  int m_nId = 0;
  int m_nFileType = 0;
  std::string m_strName;
  std::string m_strFile;
  std::string m_strSecondFile;
  std::string m_strSize = "-";
  std::string m_strMessage;
  int m_nCopiesDone = 0;
  CSettings m_settings;
  int m_nStatus = kJobWaiting;
  int m_nTime = 0;

  // How the drop box gave the file (kept in the queue file's job identities,
  // queue_doc.h).  taken: the scan renamed it "~" in the drop box; taking:
  // written before that rename, not yet done (never run meanwhile); file:
  // the file's device and inode when it was taken or its reference read,
  // which it must still be when the job starts; reference: the ".ADD" file
  // that made the job and its identity, deleted once the job is written.
  int m_bTaken = 0;
  int m_bTaking = 0;
  FileIdentity m_fileId;
  std::string m_strReference;
  FileIdentity m_referenceId;
  // The second file's device and inode when the job was made (a PKL page's
  // companion), which it must still be when the job starts and when it is
  // deleted; and the size the file had when it was taken (0: not known), of
  // which no more is ever copied.
  FileIdentity m_secondId;
  int64_t m_nTakenSize = 0;
};

// A job has 1 to kMaxCopies copies, wherever its number comes from.
inline constexpr int kMaxCopies = 999;
// Empty for a number of copies a job may have, else why it is refused.
std::string CopiesRefusal(int copies);

// The Size column's text of a job of so many bytes: whole kilobytes rounded
// up, as file managers count (300 bytes are "1K").
std::string KilobytesText(uint64_t bytes);

// The time text of t milliseconds: "h:mm:ss.t" from one hour on, else "m:ss.t".
std::string JobTimeText(int ms);
