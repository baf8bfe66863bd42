#include "queue_doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app_messages.h"
#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "drop_box.h"
#include "interface_download.h"
#include "kcf_cache.h"
#include "model_table.h"
#include "platform/file.h"
#include "platform/file_claim.h"
#include "platform/message_service.h"
#include "platform/store_file.h"
#include "queue_removal.h"
#include "system_utils.h"

namespace {

void WriteCount(platform::Archive &ar, size_t n) {
  if (n < 0xFFFF) {
    ar << uint16_t(n);
  } else {
    ar << uint16_t(0xFFFF) << uint32_t(n);
  }
}

size_t ReadCount(platform::Archive &ar) {
  uint16_t n16;
  ar >> n16;
  if (n16 != 0xFFFF) return n16;
  uint32_t n32;
  ar >> n32;
  return n32;
}

void StoreJobs(platform::Archive &ar, std::list<CJob> &jobs, int version) {
  WriteCount(ar, jobs.size());
  for (CJob &j : jobs) j.Serialize(ar, version);
}

// Job records are read one by one: a count that lies runs into the end of
// the file and ends the load instead of reserving room for it.
std::list<CJob> LoadJobs(platform::Archive &ar, int version) {
  std::list<CJob> jobs;
  for (size_t n = ReadCount(ar); n > 0; --n) {
    jobs.emplace_back();
    jobs.back().Serialize(ar, version);
  }
  return jobs;
}

// The jobs' identities behind field 17, where readers of the format never
// looked: a mark, then per job in list order its id, taken and taking
// flags, file device and inode, reference and the reference's device and
// inode.  A file without it (an older writer's) gives jobs whose taking is
// not known; one cut short in it is damaged.
constexpr uint32_t kIdentitiesMark = 0x44494357;  // "WCID"
constexpr uint32_t kTakenMark = 0x4B544357;       // "WCTK"

void StoreJobIdentities(platform::Archive &ar, const std::list<CJob> &jobs) {
  ar << kIdentitiesMark;
  WriteCount(ar, jobs.size());
  for (const CJob &j : jobs)
    ar << int32_t(j.m_nId) << int32_t(j.m_bTaken) << int32_t(j.m_bTaking) << j.m_fileId.device << j.m_fileId.inode
       << j.m_strReference << j.m_referenceId.device << j.m_referenceId.inode;
  // Then what a job took besides its file: per job its id, the second
  // file's device and inode and the size its file had when taken.
  ar << kTakenMark;
  WriteCount(ar, jobs.size());
  for (const CJob &j : jobs)
    ar << int32_t(j.m_nId) << j.m_secondId.device << j.m_secondId.inode << int64_t(j.m_nTakenSize);
}

void LoadJobIdentities(platform::Archive &ar, std::list<CJob> &jobs) {
  uint32_t mark = 0;
  if (ar.Read(&mark, sizeof mark) != sizeof mark || mark != kIdentitiesMark) return;
  // Marked but cut short: a damaged file, refused as any other.
  {
    const size_t n = ReadCount(ar);
    auto job = jobs.begin();
    for (size_t i = 0; i < n && job != jobs.end(); ++i, ++job) {
      int32_t id, taken, taking;
      CJob j;
      ar >> id >> taken >> taking >> j.m_fileId.device >> j.m_fileId.inode >> j.m_strReference >>
          j.m_referenceId.device >> j.m_referenceId.inode;
      if (id != job->m_nId) break;
      job->m_bTaken = taken != 0, job->m_bTaking = taking != 0;
      job->m_fileId = j.m_fileId;
      job->m_strReference = j.m_strReference;
      job->m_referenceId = j.m_referenceId;
    }
  }
  if (ar.Read(&mark, sizeof mark) != sizeof mark || mark != kTakenMark) return;
  const size_t n = ReadCount(ar);
  auto job = jobs.begin();
  for (size_t i = 0; i < n && job != jobs.end(); ++i, ++job) {
    int32_t id;
    FileIdentity second;
    int64_t size;
    ar >> id >> second.device >> second.inode >> size;
    if (id != job->m_nId) break;
    job->m_secondId = second;
    job->m_nTakenSize = size;
  }
}

// The log line of a job that a queue leaves out as it opens (its taken
// file is gone, or it was not yet taken when the program ended).
std::string LeftOutAtOpening(const CJob &job) {
  const std::string why = job.m_bTaking ? "its file was not taken before the program ended and waits in the drop box"
                                        : "its file " + job.m_strFile + " is gone";
  return "job removed at opening: " + job.m_strName + " (" + job.StatusText() + "), " + why;
}

// The file a save writes first, beside the queue file.
std::string BesideName(const std::string &path) { return path + ".new"; }

// A file made anew at path for writing.  The name is the queue's own: what a
// kill left there goes first, a link itself and never its target; a folder
// stays, and the open fails.  An existing file is never truncated or
// followed.
class NewFile : public platform::File {
 public:
  explicit NewFile(const std::string &path) {
    m_strPath = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0) ThrowErrno(errno);
  }
};

// Writes the archive beside path, flushes it to the disk and renames it to
// path (over the old file, or only where no file is when !replace): a crash
// at any moment leaves the old file or the new one, never a part.  Answers
// the reason of a failure, or an empty text.
std::string WriteBeside(const std::string &path, bool replace, const std::function<void(platform::Archive &)> &store) {
  const std::string temp = BesideName(path);
  bool made = false;
  try {
    NewFile file(temp);
    made = true;
    platform::Archive ar(file, platform::Archive::store);
    store(ar);
    ar.Close();
    file.Flush();
    file.Close();
  } catch (const platform::FileException &e) {
    if (made) unlink(temp.c_str());
    return e.m_lOsError ? std::strerror(int(e.m_lOsError)) : e.what();
  } catch (const std::exception &e) {
    if (made) unlink(temp.c_str());
    return e.what();
  }
  const bool renamed = replace ? std::rename(temp.c_str(), path.c_str()) == 0 : platform::RenameNoReplace(temp, path);
  if (!renamed) {
    const std::string reason = std::strerror(errno);
    unlink(temp.c_str());
    return reason;
  }
  platform::SyncFolderOf(path);
  return "";
}

}  // namespace

CWinCorvdDoc::CWinCorvdDoc(QueueHost &host) : m_runner(host, *this, this), m_preview(host, *this, this), app_(host) {
  std::fill(std::begin(m_viewValues), std::end(m_viewValues), -1);
}

CWinCorvdDoc::~CWinCorvdDoc() {
  // In service or not: a run whose thread has not begun yet must not begin.
  m_runner.Abort();
  m_preview.Abort();
  m_runner.Join();
  m_preview.Join();
}

bool CWinCorvdDoc::Unattended() const { return app_.profile.unattended != 0; }

bool CWinCorvdDoc::CreateQueue(const CPortAddress &port, int modelType, const std::string &name, Printer printer) {
  const RecorderModel *model = RecorderModelOf(modelType);
  if (!model) return false;
  m_port = port;
  m_nModelType = modelType;
  m_strName = name;
  // The defaults take their film titles from the cache: bring it up to date.
  CKCFCache::GetKCFCache()->UpdateList(model->letter);
  for (int t = 0; t < kQueueDefaults; ++t) m_defaults[t].SetDefault(modelType, t);
  m_nState = kQueueIdle;
  // The first free name of the model's code: X, then X00002 (digits to
  // fill eight characters).
  const std::string q = app_.queueFolder();
  mkdir(app_.baseFolder.c_str(), 0777);
  mkdir(q.c_str(), 0777);
  const std::string prefix = model->code;
  const int digits = std::clamp(8 - int(prefix.size()), 0, 8);
  std::string folder;
  for (int i = 1; i < 100000000; ++i) {
    char num[16] = "";
    if (i > 1) std::snprintf(num, sizeof num, "%0*d", digits, i);
    const std::string candidate = q + "/" + prefix + num;
    if (mkdir(candidate.c_str(), 0777) == 0) {
      folder = candidate;
      break;
    }
    if (errno != EEXIST) break;
    // What a start killed before its new queue's file was whole left: the
    // queue of that name takes its folder again, rather than a name beside.
    struct stat st;
    if (lstat((candidate + ".QUE").c_str(), &st) != 0 && lstat(RemovalMarkOf(candidate + ".QUE").c_str(), &st) != 0 &&
        IsFolderOfAQueueNeverMade(candidate) && !app_.FolderMayBeAQueues(candidate)) {
      folder = candidate;
      break;
    }
  }
  if (folder.empty()) {
    platform::ShowMessage(LoadAppString(kMsgDropBoxFailed), LoadAppString(kStrProgramTitle));
    return false;
  }
  m_strDropBox = m_strQueueFolder = folder;
  SetTitle();
  if (printer != Printer::kNone) {
    // A printer half made by a failed installation goes again, unless the
    // name was another printer's before.
    const bool existed = CDriverInstall::exists(m_strName);
    if (!CDriverInstall::install(0, m_strName, m_nModelType, m_strDropBox, m_port.PrinterPortText())) {
      platform::ShowMessage(LoadAppString(kMsgDriverFailed), LoadAppString(kStrProgramTitle));
      if (!existed) CDriverInstall::uninstall(m_strName);
      rmdir(folder.c_str());
      return false;
    }
    if (printer == Printer::kInstallAsDefault) CDriverInstall::MakeDefaultPrinter(m_strName);
  }
  // The queue file: the same stem sequence, the first name that is free.
  // It is written whole beside that name and renamed to it without
  // replacing anything: a kill at any moment leaves no queue file that is
  // empty or a part.
  mkdir((m_strDropBox + "/BKL").c_str(), 0777);
  m_bInService = 1;
  std::string reason = "no free name";
  for (int i = 1; i < 100000000; ++i) {
    char num[16] = "";
    if (i > 1) std::snprintf(num, sizeof num, "%0*d", digits, i);
    const std::string candidate = q + "/" + prefix + num + ".QUE";
    // A name whose deletion a start has still to finish is taken too.
    struct stat st;
    if (lstat(candidate.c_str(), &st) == 0 || lstat(RemovalMarkOf(candidate).c_str(), &st) == 0) continue;
    reason = WriteQueueFile(candidate, false);
    if (reason.empty()) {
      m_strPath = candidate;
      break;
    }
    if (reason != std::strerror(EEXIST)) break;
  }
  if (m_strPath.empty()) {
    m_bInService = 0;
    platform::ShowMessage(LoadAppString(kMsgDropBoxFailed) + "\n" + reason, LoadAppString(kStrProgramTitle));
    if (printer != Printer::kNone) CDriverInstall::uninstall(m_strName);
    rmdir((m_strDropBox + "/BKL").c_str());
    rmdir(folder.c_str());
    return false;
  }
  SetTitle();
  return true;
}

void CWinCorvdDoc::TakeConfiguration(const std::string &dropBox, bool logging) {
  // "logging enabled" is the first line written, "logging disabled" the last.
  SetLogging(logging);
  std::string folder = dropBox;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  {
    Guard g(m_mutex);
    m_strDropBox = folder;
  }
  const std::string printer = CDriverInstall::findPrinterName(m_strName);
  if (!printer.empty()) CDriverInstall::SetPrinterAttribute(printer, "BKLpath", folder);
  mkdir((folder + "/BKL").c_str(), 0777);
}

void CWinCorvdDoc::TakePort(const CPortAddress &port, int modelType, const std::string &name) {
  if (modelType != m_nModelType) CDriverInstall::setPrinterType(name, modelType);
  {
    Guard g(m_mutex);
    m_port = port;
    m_nModelType = modelType;
    m_strName = name;
  }
  SetTitle();
}

bool CWinCorvdDoc::RemoveQueue() {
  if (m_nState != kQueueStopped || m_runner.Running() || m_preview.Running()) return false;
  const std::string mark = RemovalMarkOf(m_strPath);
  std::string reason;
  {
    // No save may write the queue file again once it is renamed.
    std::lock_guard<std::mutex> one(m_saveLock);
    const int inService = m_bInService;
    m_bInService = 0;
    // A whole file a killed save left beside would be the queue again.
    unlink(BesideName(m_strPath).c_str());
    if (std::rename(m_strPath.c_str(), mark.c_str()) == 0) {
      platform::SyncFolderOf(mark);
    } else if (errno == ENOENT) {
      // No queue file (someone deleted it): the mark is written from the
      // queue as it is, which the rest of the deletion needs after a kill.
      Guard g(m_mutex);
      reason = WriteBeside(mark, true, [this](platform::Archive &ar) { Serialize(ar); });
    } else {
      reason = std::strerror(errno);
    }
    if (!reason.empty()) m_bInService = inService;
  }
  if (!reason.empty()) {
    platform::ShowMessage(
        "The queue file " + m_strPath + " could not be deleted: " + reason + "\nNothing of the queue was deleted.",
        LoadAppString(kStrProgramTitle), platform::kMbIconWarning);
    return false;
  }
  if (onRemovalStep) onRemovalStep(1);
  RemoveWhatTheQueueMade(mark);
  return true;
}

bool CWinCorvdDoc::FinishRemoval(const std::string &mark, std::string *why) {
  auto refuse = [why](const char *reason) {
    if (why) *why = reason;
    return false;
  };
  // Only a mark this user's Delete Queue wrote says what to delete: a link
  // could name a living queue's file.
  struct stat own;
  if (lstat(mark.c_str(), &own) != 0) return refuse("its file cannot be read");
  if (!S_ISREG(own.st_mode)) return refuse("it is not a regular file");
  if (own.st_uid != geteuid()) return refuse("it is another user's file");
  m_strPath = mark;
  if (LoadQueueFile(mark) != Loaded::kLoaded) return refuse("its file cannot be read");
  m_bInService = 0;
  // A killed save's whole file beside the queue file would be the queue
  // again; one beside a queue file of the same name is that queue's.
  const std::string file = mark.substr(0, mark.size() - RemovalMarkOf("").size());
  struct stat st;
  if (lstat(file.c_str(), &st) != 0) unlink(BesideName(file).c_str());
  RemoveWhatTheQueueMade(mark);
  return true;
}

void CWinCorvdDoc::RemoveWhatTheQueueMade(const std::string &mark) {
  CDriverInstall::uninstall(m_strName);
  if (onRemovalStep) onRemovalStep(2);
  for (const CJob &j : Jobs()) RemoveFilesOf(j);
  if (onRemovalStep) onRemovalStep(3);
  const bool folderGone = RemoveQueueFolders({app_.queueFolder(), m_strQueueFolder});
  if (onRemovalStep) onRemovalStep(4);
  if (!folderGone)
    platform::ShowMessage(FormatText(LoadAppString(kMsgQueueFolderNotDeleted), {m_strQueueFolder}),
                          LoadAppString(kStrProgramTitle));
  unlink(mark.c_str());
}

void CWinCorvdDoc::Serialize(platform::Archive &ar) {
  if (ar.IsStoring()) {
    for (int t = 0; t < 9; ++t) m_defaults[t].Serialize(ar, 4);
    StoreJobs(ar, m_jobs, 4);
    ar << uint32_t(kQueueFileVersion);
    m_port.Serialize(ar);
    ar << int32_t(m_nModelType) << m_strReserved << m_strName << int32_t(m_nState) << int32_t(m_nReserved)
       << m_strDropBox << m_strQueueFolder << int32_t(m_bInService) << int32_t(m_bLogging);
    for (int32_t v : m_viewValues) ar << v;
    StoreJobs(ar, m_jobs, kQueueFileVersion);
    for (int32_t v : m_placement) ar << v;
    for (int t = 0; t < kQueueDefaults; ++t) m_defaults[t].Serialize(ar, kQueueFileVersion);
    StoreJobIdentities(ar, m_jobs);
    return;
  }
  for (int t = 0; t < kQueueDefaults; ++t) m_defaults[t].SetDefault(m_nModelType, t);
  for (int t = 0; t < 9; ++t) m_defaults[t].Serialize(ar, 4);
  m_jobs = LoadJobs(ar, 4);
  uint32_t version;
  ar >> version;
  if (version < 4 || version > 6) {
    m_bInvalid = 1;
    return;
  }
  m_nFileVersion = int(version);
  m_port.Serialize(ar);
  int32_t model;
  ar >> model;
  m_nModelType = model;
  if (model >= 0 && model <= 2) {
    platform::ShowMessage(LoadAppString(kStrUnsupportedModel), LoadAppString(kStrProgramTitle));
    m_bInvalid = 1;
    return;
  }
  int32_t state, reserved, inService, logging;
  ar >> m_strReserved >> m_strName >> state >> reserved >> m_strDropBox >> m_strQueueFolder >> inService >> logging;
  m_nReserved = reserved, m_bInService = inService, m_bLogging = logging;
  const int views = version == 4 ? 17 : kViewValues;
  for (int i = 0; i < views; ++i) ar >> m_viewValues[i];
  m_nState = kQueueStopped;
  SetState(app_.profile.autoStart ? kQueueIdle : kQueueStopped);
  if (version == 4) return;
  m_jobs = LoadJobs(ar, int(version));
  for (int32_t &v : m_placement) ar >> v;
  for (int t = 0; t < kQueueDefaults; ++t) m_defaults[t].Serialize(ar, int(version));
  LoadJobIdentities(ar, m_jobs);
}

CWinCorvdDoc::Loaded CWinCorvdDoc::LoadQueueFile(const std::string &path) {
  m_bInvalid = 0;
  try {
    platform::File file(path, platform::File::modeRead);
    platform::Archive ar(file, platform::Archive::load);
    // Whatever lies behind the last field is not read, as the format's
    // readers never did.
    Serialize(ar);
  } catch (const platform::FileException &) {
    return Loaded::kUnreadable;
  } catch (const platform::ArchiveException &) {
    m_bInvalid = 1;
  }
  return m_bInvalid ? Loaded::kInvalid : Loaded::kLoaded;
}

bool CWinCorvdDoc::OnOpenDocument(const std::string &path) {
  m_strPath = path;
  const Loaded loaded = LoadQueueFile(path);
  if (loaded != Loaded::kLoaded) {
    // A kill after a save wrote the file beside and before it was renamed
    // (a first start's among them) leaves the whole queue there: taken when
    // the file under its name is missing, empty or cannot be read.
    const std::string beside = BesideName(path);
    struct stat st;
    if (lstat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        LoadQueueFile(beside) == Loaded::kLoaded) {
      std::rename(beside.c_str(), path.c_str());
    } else if (loaded == Loaded::kUnreadable) {
      return false;
    } else {
      m_bInvalid = 1;
    }
  }
  if (m_bInvalid) {
    m_jobs.clear();
    m_bInService = 0;
    // Deleting is never the answer of a box nobody looked at.
    if (platform::ShowMessage(LoadAppString(kMsgInvalidQueue), path, platform::kMbYesNo | platform::kMbDefButton2) ==
        platform::kIdYes)
      unlink(path.c_str());
    return false;
  }
  RenumberJobsAtTheEndOfTheRange();
  // No job leaves the list without a word in the log.
  const std::vector<CJob> before = Jobs();
  RecoverTakenFiles(m_strDropBox, *this);
  for (const CJob &j : before)
    if (!JobCopy(j.m_nId)) Log(LeftOutAtOpening(j));
  for (QueueView *v : m_views) v->RebuildList();
  if (m_port.IsLink() && !PortInUse()) app_.DownloadInterface(m_port.m_nPort, 1);
  StartIfIdle();
  return true;
}

bool CWinCorvdDoc::PortInUse() { return app_.PortRunning(m_port.m_nPort, this); }

std::string CWinCorvdDoc::WriteQueueFile(const std::string &path, bool replace) {
  Guard g(m_mutex);
  return WriteBeside(path, replace, [this](platform::Archive &ar) { Serialize(ar); });
}

bool CWinCorvdDoc::OnSaveDocument(const std::string &path) {
  // Nothing written is never a success: the queue file would not hold the jobs.
  if (!m_bInService) return false;
  // The view's widths are read on its own thread only.
  if (!m_views.empty() && std::this_thread::get_id() == m_uiThread) m_views.front()->StoreColumns(m_viewValues);
  std::string reason;
  bool report = false;
  {
    std::lock_guard<std::mutex> one(m_saveLock);
    // A queue being deleted writes nothing, however late this save comes.
    if (!m_bInService) return false;
    reason = WriteQueueFile(path, true);
    m_strSaveError = reason;
    if (reason.empty()) {
      m_bSaveErrorShown = false;
      return true;
    }
    report = !m_bSaveErrorShown;
    m_bSaveErrorShown = true;
  }
  // Once until a save succeeds again, in the log and on the screen; no lock
  // is held while it shows.
  if (!report) return false;
  const std::string text = "The queue file " + path + " could not be saved: " + reason +
                           "\nIts jobs are kept; no further job is exposed until the file can be saved again.";
  Log(text);
  platform::ShowMessage(text, LoadAppString(kStrProgramTitle), platform::kMbIconWarning);
  return false;
}

std::string CWinCorvdDoc::SaveError() {
  std::lock_guard<std::mutex> one(m_saveLock);
  return m_strSaveError;
}

CSettings CWinCorvdDoc::Defaults(int type) {
  Guard g(m_mutex);
  return m_defaults[std::clamp(type, 0, kQueueDefaults - 1)];
}

// --- The job list ----------------------------------------------------------

std::list<CJob>::iterator CWinCorvdDoc::Find(int id) {
  return std::find_if(m_jobs.begin(), m_jobs.end(), [id](const CJob &j) { return j.m_nId == id; });
}

int CWinCorvdDoc::NextJobId() const {
  int id = 0;
  for (const CJob &j : m_jobs) id = std::max(id, j.m_nId);
  return id + 1;
}

void CWinCorvdDoc::RenumberJobsAtTheEndOfTheRange() {
  Guard g(m_mutex);
  const bool stuck = std::any_of(m_jobs.begin(), m_jobs.end(),
                                 [](const CJob &j) { return j.m_nId > kLargestJobId || j.m_nId < -kLargestJobId; });
  if (!stuck) return;
  int id = 0;
  for (CJob &j : m_jobs) j.m_nId = ++id;
}

int CWinCorvdDoc::LargestJobId() {
  Guard g(m_mutex);
  return NextJobId() - 1;
}

std::vector<CJob> CWinCorvdDoc::Jobs() {
  Guard g(m_mutex);
  return {m_jobs.begin(), m_jobs.end()};
}

std::optional<CJob> CWinCorvdDoc::JobCopy(int id) {
  Guard g(m_mutex);
  const auto it = Find(id);
  if (it == m_jobs.end()) return std::nullopt;
  return *it;
}

CPortAddress CWinCorvdDoc::Port() {
  Guard g(m_mutex);
  return m_port;
}

void CWinCorvdDoc::JobsChanged(int id) {
  Save();
  // Views live on the user-interface thread; from elsewhere they hear of it
  // through the event list.
  if (std::this_thread::get_id() == m_uiThread)
    UpdateAllViews(id);
  else
    app_.PostEvent(WM_JOBCHANGED, uintptr_t(id), intptr_t(this));
}

CJob CWinCorvdDoc::MakeJob(int fileType, const std::string &name, const std::string &path, int &showOnce) {
  CSettings defaults[kQueueDefaults];
  int id;
  {
    Guard g(m_mutex);
    std::copy(std::begin(m_defaults), std::end(m_defaults), std::begin(defaults));
    id = NextJobId();
  }
  // Made without the lock: a BKL file may show a message.
  return CJob(fileType, name, path, defaults, id, Unattended(), showOnce);
}

std::vector<int> CWinCorvdDoc::AddJobs(std::vector<CJob> jobs, bool sorted) {
  if (sorted) {
    // By name; among equal names the one given last goes first.
    std::reverse(jobs.begin(), jobs.end());
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const CJob &a, const CJob &b) { return CompareFileNames(a.m_strName, b.m_strName) < 0; });
  }
  std::vector<int> ids;
  if (jobs.empty()) return ids;
  {
    Guard g(m_mutex);
    for (CJob &j : jobs) {
      // The id is taken before the job joins: counting itself would skip one.
      j.m_nId = NextJobId();
      ids.push_back(j.m_nId);
      m_jobs.push_back(std::move(j));
    }
  }
  JobsChanged(0);
  return ids;
}

bool CWinCorvdDoc::ClaimRun() {
  Guard g(m_mutex);
  if (m_nState == kQueueExposing || m_nState == kQueueWaitingForOther || m_nState == kQueueWaitingForMore) return false;
  SetState(kQueueWaitingForOther);
  return true;
}

void CWinCorvdDoc::SetRunState(int state) {
  Guard g(m_mutex);
  SetState(state);
}

std::optional<CJob> CWinCorvdDoc::TakeNextWaiting() {
  std::optional<CJob> job;
  {
    Guard g(m_mutex);
    // A job whose file is still being taken waits for the scan to finish it.
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                                 [](const CJob &j) { return j.m_nStatus == kJobWaiting && !j.m_bTaking; });
    if (it == m_jobs.end()) return job;
    SetState(kQueueExposing);
    it->m_nStatus = kJobPrinting;
    job = *it;
  }
  JobsChanged(job->m_nId);
  if (JobsWritten()) return job;
  // Not taken while the queue file cannot say so.
  {
    Guard g(m_mutex);
    const auto it = Find(job->m_nId);
    if (it != m_jobs.end() && it->m_nStatus == kJobPrinting) it->m_nStatus = kJobWaiting;
  }
  JobsChanged(job->m_nId);
  return std::nullopt;
}

void CWinCorvdDoc::FinishJob(int id, int status, int timeMs, bool remove) {
  std::optional<CJob> gone;
  {
    Guard g(m_mutex);
    const auto it = Find(id);
    if (it == m_jobs.end()) return;
    it->m_nStatus = status;
    if (timeMs >= 0) it->m_nTime = timeMs;
    if (remove) gone = *it;
  }
  // The files go before the list is written: a kill between leaves the job
  // as it was taken (its file gone, so it fails when run again), never a
  // taken file without its job, which the next opening would expose again.
  if (gone) {
    RemoveFilesOf(*gone);
    Guard g(m_mutex);
    const auto it = Find(id);
    if (it != m_jobs.end()) m_jobs.erase(it);
  }
  JobsChanged(id);
}

void CWinCorvdDoc::CountCopies(int id, int copies) {
  {
    Guard g(m_mutex);
    const auto it = Find(id);
    if (it == m_jobs.end()) return;
    it->m_nCopiesDone += copies;
  }
  JobsChanged(id);
}

void CWinCorvdDoc::SetJobMessage(int id, const std::string &text) {
  Guard g(m_mutex);
  const auto it = Find(id);
  if (it != m_jobs.end()) it->m_strMessage = text;
}

void CWinCorvdDoc::HoldJobs(const std::vector<int> &ids) {
  {
    Guard g(m_mutex);
    for (int id : ids) {
      const auto it = Find(id);
      if (it != m_jobs.end() && it->m_nStatus != kJobPrinting) it->m_nStatus = kJobHold;
    }
  }
  JobsChanged(0);
}

void CWinCorvdDoc::ReleaseJobs(const std::vector<int> &ids) {
  {
    Guard g(m_mutex);
    for (int id : ids) {
      const auto it = Find(id);
      if (it == m_jobs.end() || it->m_nStatus == kJobPrinting) continue;
      it->m_nStatus = kJobWaiting;
      it->m_nCopiesDone = 0;
      it->m_nTime = 0;
    }
  }
  JobsChanged(0);
}

bool CWinCorvdDoc::RemoveFilesOf(const CJob &job) {
  std::vector<std::string> folders;
  {
    Guard g(m_mutex);
    folders = {m_strDropBox, m_strQueueFolder};
  }
  return job.RemoveFiles(folders);
}

int CWinCorvdDoc::RemoveJobs(const std::vector<int> &ids, bool removeFiles) {
  int kept = 0;
  std::vector<CJob> gone;
  {
    Guard g(m_mutex);
    for (int id : ids) {
      const auto it = Find(id);
      if (it == m_jobs.end()) continue;
      // The job the runner is exposing, or a preview is reading, stays until
      // the engine is done with it.
      if (it->m_nStatus == kJobPrinting || m_preview.PreviewJobId() == id) {
        ++kept;
        continue;
      }
      gone.push_back(*it);
      m_jobs.erase(it);
    }
  }
  if (gone.empty()) return kept;
  JobsChanged(0);
  if (removeFiles)
    for (const CJob &j : gone) RemoveFilesOf(j);
  return kept;
}

void CWinCorvdDoc::FinishTaking(const std::vector<int> &ids) {
  {
    Guard g(m_mutex);
    for (int id : ids) {
      const auto it = Find(id);
      if (it == m_jobs.end()) continue;
      it->m_bTaking = 0;
      it->m_strReference.clear();
      it->m_referenceId = {};
    }
  }
  JobsChanged(0);
}

void CWinCorvdDoc::DropJobs(const std::vector<int> &selectedIds, int dropIndex) {
  {
    Guard g(m_mutex);
    std::list<CJob> head, selected, tail;
    int row = 0;
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++row) {
      auto next = std::next(it);
      const bool isSelected = std::find(selectedIds.begin(), selectedIds.end(), it->m_nId) != selectedIds.end();
      std::list<CJob> &to = isSelected ? selected : row < dropIndex ? head : tail;
      to.splice(to.end(), m_jobs, it);
      it = next;
    }
    if (!selected.empty()) {
      int low = selected.front().m_nId, high = low;
      for (const CJob &j : selected) low = std::min(low, j.m_nId), high = std::max(high, j.m_nId);
      for (auto it = head.rbegin(); it != head.rend(); ++it) it->m_nId = --low;
      for (CJob &j : tail) j.m_nId = ++high;
    }
    m_jobs.splice(m_jobs.end(), head);
    m_jobs.splice(m_jobs.end(), selected);
    m_jobs.splice(m_jobs.end(), tail);
  }
  JobsChanged(0);
}

bool CWinCorvdDoc::MoveJobsToTop(const std::vector<int> &selectedIds) {
  {
    Guard g(m_mutex);
    if (m_jobs.empty()) return false;
    const int first = m_jobs.front().m_nId;
    auto at = m_jobs.begin();
    int id = first - int(selectedIds.size()) - 1;
    for (int sel : selectedIds) {
      auto it = Find(sel);
      if (it == m_jobs.end()) continue;
      it->m_nId = id++;
      if (it == at)
        ++at;
      else
        m_jobs.splice(at, m_jobs, it);
    }
  }
  JobsChanged(0);
  return true;
}

void CWinCorvdDoc::ChangeJobSettings(const std::vector<int> &ids, const std::function<void(CSettings &, int)> &change) {
  {
    Guard g(m_mutex);
    for (int id : ids) {
      const auto it = Find(id);
      if (it != m_jobs.end() && it->m_nStatus != kJobPrinting) change(it->m_settings, it->m_nFileType);
    }
  }
  JobsChanged(0);
}

void CWinCorvdDoc::SetDefaults(int type, const CSettings &settings) {
  if (type < 0 || type >= kQueueDefaults) return;
  {
    Guard g(m_mutex);
    m_defaults[type] = settings;
  }
  Save();
}

QueuePlacement CWinCorvdDoc::Placement() {
  Guard g(m_mutex);
  QueuePlacement p;
  std::copy(std::begin(m_placement), std::end(m_placement), p.begin());
  return p;
}

void CWinCorvdDoc::SetPlacement(const QueuePlacement &placement) {
  Guard g(m_mutex);
  std::copy(placement.begin(), placement.end(), m_placement);
}

int CWinCorvdDoc::ScanDropBox() {
  if (!m_bInService) return 0;
  // A message shown while a file is taken lets the user-interface thread run
  // other events, a scan among them: that one must not start over the list.
  if (m_bScanning) return 0;
  m_bScanning = true;
  const int added = ScanDropBoxFolder(m_strDropBox, m_dropWatch, *this);
  m_bScanning = false;
  StartIfIdle();
  return added;
}

void CWinCorvdDoc::SetState(int state) {
  if (state == kQueueStopped && state != m_nState && m_nState != kQueueIdle) app_.PlaySoundIfEnabled("SystemHand");
  m_nState = state;
}

void CWinCorvdDoc::UpdatePendingCopies() {
  int pending = 0;
  {
    Guard g(m_mutex);
    for (const CJob &j : m_jobs)
      if (j.m_nStatus == kJobWaiting || j.m_nStatus == kJobPrinting)
        pending += int(std::clamp<int64_t>(int64_t(j.m_settings.m_nCopies) - j.m_nCopiesDone, 0, kMaxCopies));
    m_nPendingCopies = pending;
  }
  if (!m_views.empty()) m_views.front()->ShowPendingCopies(pending);
}

void CWinCorvdDoc::StartIfIdle() {
  UpdatePendingCopies();
  // A queue whose file could not be written starts again only once it is.
  if (!SaveError().empty() && !Save()) return;
  {
    Guard g(m_mutex);
    if (m_nState != kQueueIdle) return;
    if (std::none_of(m_jobs.begin(), m_jobs.end(), [](const CJob &j) { return j.m_nStatus == kJobWaiting; })) return;
    // A preview holds the engine and leaves the queue's state alone: the run
    // waits for the next start-if-idle after it.
    if (m_runner.Running() || m_preview.Running()) return;
    m_nState = kQueueStartingTask;
  }
  m_runner.Start(0, CQueueRunner::kRunQueue, 0);
}

void CWinCorvdDoc::StartCommand() {
  {
    Guard g(m_mutex);
    if (m_nState == kQueueExposing || m_nState == kQueueWaitingForOther || m_nState == kQueueWaitingForMore) return;
    m_nState = kQueueIdle;
  }
  StartIfIdle();
  SetTitle();
}

void CWinCorvdDoc::StopCommand() {
  {
    Guard g(m_mutex);
    if (m_nState == kQueueStopped) return;
    if (m_nState == kQueueIdle) {
      SetState(kQueueStopped);
      SetTitle();
      return;
    }
  }
  // Escape and the close box wait for the exposure: No cuts the frame.
  const int answer = platform::ShowMessage(LoadAppString(kStrQueueActiveWait), LoadAppString(kStrProgramTitle),
                                           platform::kMbYesNo | platform::kMbIconQuestion | platform::kMbEscapeYes);
  m_runner.Stop(answer != platform::kIdYes);
  SetTitle();
}

void CWinCorvdDoc::RetryNow() {
  Guard g(m_mutex);
  m_runner.RetryNow();
}

void CWinCorvdDoc::RefreshJob(int id) {
  if (!m_bInService) return;
  SetTitle();
  if (id != 0) UpdateAllViews(id);
}

void CWinCorvdDoc::UpdateAllViews(intptr_t hint) {
  for (QueueView *v : m_views) v->OnUpdate(hint);
}

std::string CWinCorvdDoc::StateText() const {
  static const unsigned kIds[] = {kStrIdle,         kStrExposing,      kStrStopped, kStrWaitingForOther,
                                  kStrStartingTask, kStrWaitingForMore};
  return m_nState >= 0 && m_nState <= 5 ? LoadAppString(kIds[m_nState]) : "";
}

void CWinCorvdDoc::SetTitle() {
  const std::string title = m_strName + " on " + m_port.m_strName;
  const std::string status = StateText() + " - " + m_runner.GetStatusText();
  if (!m_views.empty()) m_views.front()->ShowStatusLine(title, status);
}

std::string CWinCorvdDoc::LogPath() const {
  const size_t dot = m_strPath.find_last_of('.');
  const size_t slash = m_strPath.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return m_strPath + ".log";
  return m_strPath.substr(0, dot) + ".log";
}

void CWinCorvdDoc::Log(const std::string &text) {
  Guard g(m_mutex);
  if (!m_bLogging) return;
  // Appended to the log file itself, never through a link put in its place,
  // and never to a pipe or device that could hold the queue up.
  const int fd = platform::OpenNoWait(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666,
                                      platform::FileKinds::regular);
  if (fd < 0) return;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  // One event, one line: names in the text may hold line breaks.
  const std::string line = stamp + EscapeForLine(text) + "\n";
  platform::StoreWriteAll(fd, line);
  close(fd);
}

void CWinCorvdDoc::DropBoxTrouble(const std::string &text) {
  Log(text);
  if (app_.reportTrouble) app_.reportTrouble(m_strName + ": " + text);
}

void CWinCorvdDoc::SetLogging(bool on) {
  if (bool(m_bLogging) == on) return;
  if (on) {
    m_bLogging = 1;
    Log(LoadAppString(kStrLogEnabled));
  } else {
    Log(LoadAppString(kStrLogDisabled));
    m_bLogging = 0;
  }
}

bool CWinCorvdDoc::SaveModified() {
  if (!app_.closing) {
    platform::ShowMessage(LoadAppString(kMsgNoSingleClose), LoadAppString(kStrProgramTitle));
    return false;
  }
  if (m_nState == kQueueExposing &&
      platform::ShowMessage(LoadAppString(kStrQueueActiveStop), LoadAppString(kStrProgramTitle),
                            platform::kMbYesNo | platform::kMbIconQuestion) != platform::kIdYes)
    return false;
  CloseForExit();
  return true;
}

void CWinCorvdDoc::CloseForExit() {
  if (m_bClosedForExit) return;
  m_bClosedForExit = true;
  if (m_nState == kQueueExposing) {
    m_runner.Stop(true);
    m_preview.Stop(true);
  }
  Save();
}
