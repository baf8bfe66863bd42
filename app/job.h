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
  // Deletes the job's own files (drop-box jobs only) that the queue made, as
  // madeByQueue (the queue's rule) tells; any other file is left alone.
  // False when one of them could not be deleted.  Never throws.
  bool RemoveFiles(const std::function<bool(const std::string &)> &madeByQueue) const;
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
};

// True when path lies inside one of the folders (or a folder below it), both
// taken with their links resolved: a name with ".." or a link out of the
// folder is not inside.
bool FileInside(const std::string &path, std::span<const std::string> folders);

// The time text of t milliseconds: "h:mm:ss.t" from one hour on, else "m:ss.t".
std::string JobTimeText(int ms);
