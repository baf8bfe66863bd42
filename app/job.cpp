/*
 * Builds a queue job from a file, stores and reloads it through an archive, and derives its
 * display texts, frame size and rotation from the stored fields. The constructor fills in
 * settings, companion file and size text once; the later queries work from those members, and the
 * frame size and rotation are worked out anew on each call. Deletion rests on the ownership flag
 * and the recorded file identities, so these must be set before the files are removed.
 */
#include "job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app_strings.h"
#include "app_utils.h"
#include "bkl_settings.h"
#include "detect.h"
#include "gsource.h"
#include "kcf_cache.h"
#include "model_table.h"
#include "platform/message_service.h"

namespace {

bool IsBklType(int type) { return type == kFileTypeBKL || type == kFileTypeBKLTarga || type == kFileTypeBKLCompressed; }

}  // namespace

CJob::CJob() : m_strMessage(LoadAppString(kStrNoError)) {}

CJob::CJob(int fileType, const std::string &name, const std::string &path, std::span<const CSettings> defaults, int id,
           bool unattended, int &showOnce)
    : CJob() {
  m_nFileType = fileType;
  m_strName = name;
  m_strFile = path;
  // A type code outside the defaults leaves the settings as CSettings constructs them.
  if (fileType >= 0 && size_t(fileType) < defaults.size()) m_settings = defaults[size_t(fileType)];
  m_nId = id;
  // The header is read over the defaults copied above, so this must come after them. When it
  // returns false the user gets a message, but the job is still built.
  if (IsBklType(fileType)) {
    CDetect detect(path.c_str(), 0);
    const CSettings bklDefaults = size_t(kFileTypeBKL) < defaults.size() ? defaults[kFileTypeBKL] : CSettings();
    if (!ReadBKLHeaderSettings(detect, m_settings, bklDefaults, showOnce, unattended))
      platform::ShowMessage(LoadAppString(kStrBklUnreadable), LoadAppString(kStrProgramTitle));
  }
  // Stays 0 when the file cannot be examined, which gives the text "0K".
  uint64_t size = 0;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) size = uint64_t(st.st_size);
  if (fileType == kFileTypePKL) {
    // The companion shares the page's name up to the last dot: "a/page.PKL" looks for
    // "a/page.RKL". When it exists, its bytes count towards the job's size.
    const size_t dot = path.find_last_of('.');
    const std::string companion = (dot == std::string::npos ? path : path.substr(0, dot)) + ".RKL";
    if (stat(companion.c_str(), &st) == 0) {
      m_strSecondFile = companion;
      size += uint64_t(st.st_size);
    }
  }
  m_strSize = KilobytesText(size);
}

// Adding 1 for a remainder rounds up without overflowing near the top of the range: 1024 gives
// "1K", 1025 gives "2K".
std::string KilobytesText(uint64_t bytes) { return std::to_string(bytes / 1024 + (bytes % 1024 != 0)) + "K"; }

void CJob::Serialize(platform::Archive &ar, int version) {
  if (ar.IsStoring()) {
    // The order and the int32 widths are the record's format; the reading branch must match them
    // field by field.
    ar << int32_t(m_nId) << int32_t(m_nFileType) << int32_t(m_nCopiesDone) << m_strName << m_strFile << m_strSecondFile
       << int32_t(m_nStatus) << int32_t(m_nTime) << int32_t(m_bOwnsFiles) << m_strMessage << m_strSize;
  } else {
    int32_t id, type, done, status, time, owns;
    ar >> id >> type >> done >> m_strName >> m_strFile >> m_strSecondFile >> status >> time >> owns >> m_strMessage >>
        m_strSize;
    m_nId = id, m_nFileType = type, m_nCopiesDone = done, m_nTime = time, m_bOwnsFiles = owns;
    m_nStatus = status == kJobPrinting ? kJobWaiting : status;
  }
  m_settings.Serialize(ar, version);
}

std::string CJob::StatusText() const {
  static const unsigned kIds[] = {kStrWaiting, kStrPrinting, kStrDone, kStrHold, kStrFailed};
  // Guards the table index; the ids stand in the order of JobStatus.
  if (m_nStatus < 0 || m_nStatus > 4) return "XXX";
  return LoadAppString(kIds[m_nStatus]);
}

std::string CJob::TypeName() const {
  static const char *const kNames[] = {"PSD", "TIFF", "TGA", "HPGL", "BKL", "PKL", "KL", "DICM",
                                       "BKL", "JPEG", "EMF", "PCX",  "BMP", "PNG", "BKL"};
  return m_nFileType >= 0 && m_nFileType < 15 ? kNames[m_nFileType] : "";
}

std::string JobTimeText(int ms) {
  char buf[48];
  // Each unit is cut off, not rounded: 3723400 ms gives 1 h, 2 min, 3 s and 4 tenths, so
  // "1:02:03.4".
  const int tenths = (ms / 100) % 10, seconds = (ms / 1000) % 60, minutes = (ms / 60000) % 60, hours = ms / 3600000;
  if (hours > 0)
    std::snprintf(buf, sizeof buf, "%d:%2.2d:%2.2d.%1.1d", hours, minutes, seconds, tenths);
  else
    std::snprintf(buf, sizeof buf, "%d:%2.2d.%1.1d", ms / 60000, seconds, tenths);
  return buf;
}

std::string CJob::TimeText() const { return JobTimeText(m_nTime); }

bool CJob::TookFile() const {
  if (!m_bOwnsFiles) return false;
  // A known identity means the taking was recorded, so the flag decides and the name is not
  // consulted.
  if (m_fileId.Known()) return m_bTaken != 0;
  return !m_strFile.empty() && m_strFile.back() == '~';
}

bool CJob::RemoveFiles(std::span<const std::string> folders) const {
  if (!m_bOwnsFiles) return true;
  // Nothing to delete counts as success, so false is left for a deletion that failed.
  if (!TookFile()) return true;
  bool ok = !m_strFile.empty() && RemoveFileIn(m_strFile, folders, m_fileId);
  // A companion goes only when it was taken with the page and is still that
  // file; a job of an older queue file, whose taking is not recorded,
  // deletes the one beside its page.
  if (!m_strSecondFile.empty() && (m_secondId.Known() || !m_fileId.Known()))
    ok = RemoveFileIn(m_strSecondFile, folders, m_secondId) && ok;
  return ok;
}

std::string CopiesRefusal(int copies) {
  if (copies <= kMaxCopies) return "";
  return "Refused: " + std::to_string(copies) + " copies asked; a job has 1 to " + std::to_string(kMaxCopies) +
         " copies.";
}

platform::Size CJob::PixelResolution() const {
  const int res = m_settings.m_nResolution < 0 || m_settings.m_nResolution > 3 ? 1 : m_settings.m_nResolution;
  // An unknown recorder model or a film title not in the cache falls through to the computed size
  // below.
  if (m_settings.m_nFilm == 0) {
    if (const RecorderModel *m = RecorderModelOf(m_settings.m_nModelType)) {
      CKCFCache *cache = CKCFCache::GetKCFCache();
      cache->UpdateList(m->letter);
      if (const KCFInfo *info = cache->GetKCFInfoFromTitle(m->letter, m_settings.m_strFilmTitle))
        return info->GetPixelRes(res);
    }
  }
  // Adding 3 before dividing by 6 rounds two thirds of the width to the nearest pixel: resolution
  // 1 gives 4096 by 2731.
  const int width = 2048 << res;
  return platform::Size(width, (4 * width + 3) / 6);
}

int CJob::Rotation() const {
  switch (m_settings.m_nRotation) {
    case 2: return 90;
    case 3: return 180;
    case 4: return 270;
    // Only this case goes on to open the image and compare its sides; a square one is not turned.
    case 1: break;
    default: return 0;
  }
  try {
    std::unique_ptr<CGSource> source(CGSource::CreateGSourceObject(m_strFile, m_nFileType));
    if (!source) return 0;
    const platform::Size size = source->GetSize();
    return size.cx < size.cy ? 90 : 0;
  } catch (...) {
    return 0;
  }
}
