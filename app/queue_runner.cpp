#include "queue_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "app_messages.h"
#include "app_strings.h"
#include "app_utils.h"
#include "bkl_settings.h"
#include "detect.h"
#include "engine_argv.h"
#include "gsource.h"
#include "platform/default_hardware.h"
#include "platform/file.h"
#include "platform/message_service.h"
#include "queue_host.h"
#include "system_utils.h"

namespace {

constexpr int kOutOfFilm = 0x2003;
constexpr int kReadFailed = 12;
constexpr int kOpenFailed = 11;
constexpr int kCalibrationCorrupt = 153;
constexpr int kCalibrationNoResolution = 154;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsBklType(int t) { return t == kFileTypeBKL || t == kFileTypeBKLTarga || t == kFileTypeBKLCompressed; }

// What a trial write asks of the disk after a failed job: room for a frame.
constexpr size_t kRoomProbe = 1 << 20;

// Whether the disk holding folder has no room left: no free block, or a
// trial write of an unnamed file there fails for want of room.  The engine
// tells only that the device failed; why says what the disk does.
bool NoRoomIn(const std::string &folder, std::string *why) {
  int err = 0;
  struct statvfs vfs;
  rlimit limit;
  if (statvfs(folder.c_str(), &vfs) == 0 && vfs.f_bavail == 0) {
    err = ENOSPC;
  } else if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kRoomProbe) {
    err = EFBIG;  // files of this process may not grow to a frame: not tried, as the try would end the process
  } else if (const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); fd >= 0) {
    const std::vector<char> probe(kRoomProbe);
    for (size_t done = 0; done < probe.size() && !err;) {
      const ssize_t w = write(fd, probe.data() + done, probe.size() - done);
      if (w < 0 && errno != EINTR) err = errno;
      done += w > 0 ? size_t(w) : 0;
    }
    close(fd);
  } else {
    err = errno;
  }
  if (err != ENOSPC && err != EDQUOT && err != EFBIG) return false;
  *why = "the disk of " + folder + " is full (" + std::strerror(err) + ")";
  return true;
}

}  // namespace

CQueueRunner::CQueueRunner(QueueHost &host, RunnerQueue &queue, CWinCorvdDoc *owner)
    : m_host(host),
      m_queue(queue),
      m_pOwner(owner),
      m_session(host.engine),
      m_strStatus(LoadAppString(kStrNoMessage)) {}

CQueueRunner::~CQueueRunner() { Join(); }

void CQueueRunner::Join() {
  if (m_thread.joinable()) m_thread.join();
}

bool CQueueRunner::Start(int jobId, int mode, int previewFlag) {
  if (m_bRunning.exchange(true)) return false;
  Join();
  m_nJobId = jobId;
  m_nPreviewJobId = mode == kPreview ? jobId : 0;
  m_nMode = mode;
  m_nPreviewFlag = previewFlag;
  // Cleared here, before the thread exists: a stop asked from now on holds
  // however late the thread begins.
  m_bStop = 0;
  m_thread = std::thread([this] { ThreadMain(); });
  return true;
}

void CQueueRunner::ThreadMain() {
  if (onThreadStart) onThreadStart();
  if (m_nMode == kRunQueue)
    RunQueue();
  else
    RunPreview();
  m_bRunning = false;
}

void CQueueRunner::Stop(bool abortNow) {
  m_bStop = 1;
  // Only the runner that is inside the engine may tell the engine to stop:
  // the abort state is the engine's, and another queue may be using it.
  if (abortNow) m_session.Abort(m_nAbortChecks);
}

void CQueueRunner::SetStatus(const std::string &text, bool refreshRow) {
  int jobId = 0;
  {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_strStatus = text;
    jobId = m_nCurrentJob;
  }
  if (jobId) m_queue.SetJobMessage(jobId, text);
  m_host.PostEvent(WM_JOBCHANGED, refreshRow ? uintptr_t(jobId) : 0, intptr_t(m_pOwner));
}

std::string CQueueRunner::GetStatusText() {
  std::lock_guard<std::mutex> g(m_statusLock);
  return m_strStatus;
}

void CQueueRunner::ClearStatus() { SetStatus(LoadAppString(kStrNoMessage), false); }

std::string CQueueRunner::EngineErrorText(int code) {
  // Internal consistency failures come as 7000 + n: masking them would name
  // an unrelated error.
  if (code >= 7000 && code < 8000) return FormatText(LoadAppString(kStrEngineErrorPlain), {(long long)code});
  const int n = code & 0xFFF;
  if (n >= 1 && n <= 172)
    return FormatText(LoadAppString(kStrEngineError), {(long long)n, LoadAppString(kStrEngineErrorBase + n)});
  return FormatText(LoadAppString(kStrEngineErrorPlain), {(long long)n});
}

void CQueueRunner::RunQueue() {
  if (!m_queue.ClaimRun()) return;
  SetStatus(LoadAppString(kStrStalled), false);
  if (!TakeEngine()) {
    m_queue.SetRunState(kQueueStopped);
    SetStatus(LoadAppString(kStrInterrupted), false);
    return;
  }
  m_queue.SetRunState(kQueueExposing);
  SetStatus(LoadAppString(kStrStarting), false);
  const int result = RunWaitingJobs();
  m_queue.SetRunState(result != 0 || m_bStop ? kQueueStopped : kQueueIdle);
  m_host.EngineLock.unlock();
  m_host.PostEvent(WM_JOBCHANGED, 0, intptr_t(m_pOwner));
}

bool CQueueRunner::TakeEngine() {
  while (!m_host.EngineLock.try_lock_for(std::chrono::milliseconds(1000)))
    if (m_bStop) return false;
  return true;
}

int CQueueRunner::RunWaitingJobs() {
  int result = 0;
  bool anySuccess = false;
  int64_t lastSuccess = 0;
  for (;;) {
    // A queue whose file cannot be written starts nothing more; its next
    // start tries the save again.
    if (!m_queue.JobsWritten()) return result;
    std::optional<CJob> job;
    if (!m_bStop) job = m_queue.TakeNextWaiting();
    if (!job) {
      if (!KeepEngine(result, anySuccess, lastSuccess)) return result;
      m_queue.SetRunState(kQueueWaitingForMore);
      SetStatus(LoadAppString(kStrIdle), false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      std::lock_guard<std::mutex> s(m_statusLock);
      m_nCurrentJob = job->m_nId;
      m_nCopies = job->m_settings.m_nCopies;
      m_nCopiesDone = job->m_nCopiesDone;
      m_nCopiesOfCall = 0;
    }
    m_bUnwritten = false;
    SetStatus(LoadAppString(kStrStarting), true);
    result = RunJob(*job);
    if (result == kOutOfFilm) {
      // The job stays Printing while the user is asked for film.
      SetStatus(EngineErrorText(result), true);
      const bool retry = WaitForRetry();
      // A stop during the wait keeps the job: it waits for the next start,
      // with film.
      m_queue.FinishJob(job->m_nId, kJobWaiting, -1, false);
      if (retry) continue;
      SetStatus(LoadAppString(kStrInterruptedWait), true);
    }
    {
      std::lock_guard<std::mutex> s(m_statusLock);
      m_nCurrentJob = 0;
    }
    if (result == 0) {
      anySuccess = true;
      lastSuccess = NowMs();
    } else if (m_host.profile.unattended && FailureOfJobFile(result)) {
      result = 0;  // the job stays Failed with its text; the queue goes on
    } else {
      return result;
    }
  }
}

bool CQueueRunner::FailureOfJobFile(int code) {
  // Message numbers of failures that lie in the file the job brings: it
  // cannot be read, its content is unknown, damaged or not supported, its
  // raster cannot be cropped or placed, its page cannot be drawn.  Flagged
  // codes (the recorder, its server, out of film), internal failures, a stop
  // and every memory, port and film failure stop the queue.
  static constexpr int kJobFileFailures[] = {
      10,  11,  12,  13,                                      // end of file, open, read, close
      20,  21,  23,  24,  25,  28,  39,  40,                  // content, fonts, kind, a missing file, polygons
      61,  62,  74,  75,                                      // colours, size, rotation, complexity
      76,  77,  78,  79,  80,  81,  82,  83,  84,             // a BKL file's device, film or raster
      103, 104, 112,                                          // skewing, colour tables, cropping
      113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,  // Targa, TIFF
      124, 125, 126, 127, 161, 162, 163, 165, 168, 170, 171,  // PhotoShop, Dicomed, newer BKL, raster blocks
  };
  if (code <= 0 || code > 0xFFF) return false;
  return std::find(std::begin(kJobFileFailures), std::end(kJobFileFailures), code) != std::end(kJobFileFailures);
}

bool CQueueRunner::KeepEngine(int result, bool anySuccess, int64_t lastSuccess) {
  const int block = m_host.profile.blockTime;
  return result == 0 && !m_bStop && anySuccess && block > 0 && NowMs() - lastSuccess < int64_t(block) * 60000;
}

bool CQueueRunner::WaitForRetry() {
  m_bRetry = 0;
  std::unique_lock<std::mutex> g(m_retryLock);
  for (int i = 0; i < m_nRetryChecks; ++i) {
    if (m_bStop) return false;
    if (m_bRetry) return true;
    // RetryNow wakes the wait; a stop is seen within the step.
    m_retryWake.wait_for(g, std::chrono::milliseconds(100), [this] { return m_bRetry != 0; });
  }
  return !m_bStop;
}

int OpenJobFiles(const CJob &job, JobFiles *files, CJob *run, uint64_t *fileSize, std::string *refusal) {
  // The job's file as it was taken: a regular file (no link, pipe or
  // device), the same one, opened once; whoever reads it for the job (the
  // engine, an image source, the viewer) reads it through that descriptor,
  // so nothing swapped in later reaches them.
  *run = job;
  struct stat st;
  // A job added by hand names a user's file as the user did, links and all.
  auto open = [&job](const std::string &path, struct stat *s) {
    return job.m_bOwnsFiles ? OpenRegularFile(path, s) : OpenRegularFileFollowingLinks(path, s);
  };
  files->file = open(job.m_strFile, &st);
  const int openError = errno;
  if (!files->file.Valid() || (job.m_fileId.Known() && IdentityOf(st) != job.m_fileId)) {
    *refusal = "The file " + job.m_strFile +
               (files->file.Valid() || openError == ELOOP || openError == EINVAL
                    ? " is no longer the file taken for the job"
                    : std::string(" cannot be opened: ") + std::strerror(openError)) +
               "; nothing was exposed.";
    return kOpenFailed;
  }
  run->m_strFile = DescriptorPath(files->file.Get());
  if (fileSize) *fileSize = uint64_t(st.st_size);
  if (!job.m_strSecondFile.empty()) {
    files->second = open(job.m_strSecondFile, &st);
    if (!files->second.Valid()) {
      *refusal = "The file " + job.m_strSecondFile + " is not a regular file that can be read; nothing was exposed.";
      return kOpenFailed;
    }
    // The companion taken with the page, and no other file put in its place.
    if (job.m_secondId.Known() && IdentityOf(st) != job.m_secondId) {
      *refusal = "The file " + job.m_strSecondFile + " is no longer the file taken for the job; nothing was exposed.";
      return kOpenFailed;
    }
    run->m_strSecondFile = DescriptorPath(files->second.Get());
  }
  return 0;
}

int CQueueRunner::PrepareJob(const CJob &job, std::vector<std::string> *words, RasterInput *raster, JobFiles *files,
                             std::string *refusal) {
  CJob run = job;
  uint64_t fileSize = 0;
  if (const int opened = OpenJobFiles(job, files, &run, &fileSize, refusal)) return opened;
  if (IsBklType(job.m_nFileType)) {
    // The header is rewritten in a private copy in the queue's own folder:
    // the file the job names, which may be a user's, is never changed.  No
    // more is copied than the header announces, and only when the file held
    // that much when it was taken and holds it now: a sparse or growing file
    // never fills the operator's disk.
    uint64_t announced = 0;
    try {
      CDetect head(run.m_strFile.c_str(), 0);
      announced = BKLAnnouncedLength(head);
    } catch (const std::exception &) {
    }
    const uint64_t holds = job.m_nTakenSize > 0 ? std::min(fileSize, uint64_t(job.m_nTakenSize)) : fileSize;
    if (announced == 0 || announced > holds) {
      *refusal = "The BKL file " + job.m_strFile + " is damaged: its header announces more than the file holds.";
      return kReadFailed;
    }
    std::string why;
    files->copy = CopyToPrivateFile(files->file.Get(), m_host.queueFolder(), announced, &why);
    if (!files->copy.Valid()) {
      *refusal = "The BKL file " + job.m_strFile + " could not be copied for its header: " + why;
      return kOpenFailed;
    }
    run.m_strFile = DescriptorPath(files->copy.Get());
    try {
      CDetect detect(run.m_strFile.c_str(), 1);
      if (!BKLLengthsFit(detect)) {
        *refusal = "The BKL file " + job.m_strFile + " is damaged: its header announces more than the file holds.";
        return kReadFailed;
      }
      // A header left half rewritten (the copy already moved) must not be
      // exposed; one that was not touched runs as it stands.
      if (WriteBKLHeaderSettings(detect, job.m_settings) == HeaderRewrite::kDamaged) return kReadFailed;
    } catch (const std::exception &) {
      return kReadFailed;
    }
  }
  const CPortAddress port = m_queue.Port();
  // A link port's interface gets its program before the engine talks to it.
  if (!job.m_settings.m_bRasterToFile && port.IsLink()) m_host.DownloadInterface(port.m_nPort, 0);
  std::string error;
  if (!BuildEngineArgv(run, port, m_host.baseFolder, m_host.profile.rasterBuffer, words, &error)) return kOpenFailed;
  if (!UsesImageSource(job.m_nFileType)) return 0;
  const platform::Size size = run.PixelResolution();
  raster->width = size.cx, raster->height = size.cy;
  raster->rotationBudget = size_t(m_host.profile.rotationBuffer) * 1048576;
  try {
    raster->source.reset(CGSource::CreateGSourceObject(run.m_strFile, run.m_nFileType));
    if (!raster->source) return kReadFailed;
    raster->source->SetFilmRecorderOptions(job.m_settings.m_nCropping == 1, run.Rotation(),
                                           job.m_settings.m_nInterpolation != 0, size, job.m_settings.m_dwBackground);
  } catch (...) {
    raster->source.reset();
    return kReadFailed;
  }
  return 0;
}

int CQueueRunner::RunJob(const CJob &job) {
  // Every copy was counted before the program ended, the job's end was
  // not: it is done without going to film again.
  if (job.m_nCopiesDone >= std::max(1, job.m_settings.m_nCopies)) {
    SetStatus(LoadAppString(kStrDone), true);
    m_queue.FinishJob(job.m_nId, kJobDone, -1, job.m_bOwnsFiles && m_host.profile.autoDelete);
    return 0;
  }
  SetStatus(LoadAppString(kStrRasterizing), true);
  std::vector<std::string> words;
  RasterInput raster;
  JobFiles files;
  // A number of copies no job may have (a queue file or a header may say
  // anything) is refused before anything is exposed.
  std::string refusal = CopiesRefusal(job.m_settings.m_nCopies);
  int result = refusal.empty() ? PrepareJob(job, &words, &raster, &files, &refusal) : kOpenFailed;
  const int64_t start = NowMs();
  m_queue.Log(LoadAppString(kStrJobStarted) + " " + job.m_strName);
  m_lastProgress = 0;
  platform::TakeDeviceFault();  // a reason left from before is not this job's
  if (!result) result = m_session.Run(std::move(words), *this, &raster, m_bStop != 0);
  const std::string deviceFault = platform::TakeDeviceFault();
  raster.source.reset();
  const int elapsed = int(NowMs() - start);
  const std::string failure = result == 0        ? std::string()
                              : !refusal.empty() ? refusal
                                                 : JobErrorText(result, job, m_host.baseFolder);

  int done, ofCall;
  {
    std::lock_guard<std::mutex> s(m_statusLock);
    done = m_nCopiesDone, ofCall = m_nCopiesOfCall;
  }
  const int copies = std::max(1, job.m_settings.m_nCopies);
  // A job that ends with copies missing says how many are on film, and how
  // many of them this run exposed (the frames it made).
  // Made only for the lines that carry it.
  auto copiesExposed = [&] {
    return FormatText(LoadAppString(result == kOutOfFilm ? kStrWaitingForFilm : kStrJobStopped),
                      {(long long)done, (long long)copies, (long long)ofCall});
  };
  // A job stops with copies missing when it was stopped, or when a copy
  // could not be written to the queue file.
  const bool interrupted = result == 0 && (m_bStop || m_bUnwritten) && done < copies;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, " %0.1fs", elapsed / 1000.0);
  if (result == 0) {
    m_queue.Log((interrupted ? copiesExposed() : LoadAppString(kStrJobDone)) + seconds);
  } else if (result == kOutOfFilm) {
    // Not a failure: the job waits until film is loaded.
    m_queue.Log(copiesExposed());
  } else {
    // The log keeps the reason the recorder gave, which the engine's
    // number ("Device not ready.") does not tell, and a full disk.
    std::string line = LoadAppString(kStrJobFailed) + " " + failure, room;
    if (!deviceFault.empty()) line += " (" + deviceFault + ")";
    if (NoRoomIn(m_host.baseFolder, &room)) {
      line += ": " + room;
      if (m_host.reportTrouble) m_host.reportTrouble(job.m_strName + " failed: " + room);
    }
    m_queue.Log(line);
  }
  if (result == kOutOfFilm) return result;
  if (result != 0) {
    m_queue.FinishJob(job.m_nId, kJobFailed, -1, false);
    SetStatus(failure, true);
    return result;
  }
  // A job whose copies are all on film is done, stopped queue or not.
  const bool remove = !interrupted && job.m_bOwnsFiles && !m_bStop && m_host.profile.autoDelete;
  SetStatus(LoadAppString(interrupted ? kStrInterrupted : kStrDone), true);
  m_queue.FinishJob(job.m_nId, interrupted ? kJobWaiting : kJobDone, elapsed, remove);
  return 0;
}

std::string CQueueRunner::JobErrorText(int code, const CJob &job, const std::string &baseFolder) {
  if (code >= 7000 && code < 8000) return EngineErrorText(code);
  const std::string table = CalibrationPathOf(job.m_settings, baseFolder);
  if (table.empty()) return EngineErrorText(code);
  const int n = code & 0xFFF;
  // The engine says only that it could not open "the image file"; when the
  // job's calibration table is what cannot be opened, the text names it.
  // Looked at as the engine opens it: only a regular file, never waiting on
  // a pipe.
  if (n == kOpenFailed) {
    const int fd = platform::OpenNoWait(table.c_str(), O_RDONLY, 0, platform::FileKinds::regular);
    if (fd >= 0) {
      close(fd);
      return EngineErrorText(code);
    }
    return FormatText(LoadAppString(kStrEngineError),
                      {(long long)kOpenFailed, FormatText(LoadAppString(kStrCalibrationUnreadable), {table})});
  }
  // A table the engine read but could not use is named too.
  if (n == kCalibrationCorrupt || n == kCalibrationNoResolution)
    return EngineErrorText(code) + " " + FormatText(LoadAppString(kStrCalibrationTableRead), {table});
  return EngineErrorText(code);
}

void CQueueRunner::RunPreview() {
  if (!m_host.EngineLock.try_lock_for(std::chrono::milliseconds(1000))) {
    platform::ShowMessage(LoadAppString(kMsgEngineBusy), LoadAppString(kStrProgramTitle));
    return;
  }
  const std::optional<CJob> job = m_queue.JobCopy(m_nJobId);
  int result = kOpenFailed;
  std::vector<std::string> words;
  // The engine reads the page as a run does: the file taken, by descriptor.
  JobFiles files;
  CJob run;
  std::string refusal;
  if (job && OpenJobFiles(*job, &files, &run, nullptr, &refusal) == 0 &&
      BuildPreviewArgv(run, m_host.baseFolder, &words, nullptr)) {
    SetStatus(LoadAppString(kStrRasterizing), false);
    result = m_session.Run(std::move(words), *this, nullptr, false);
  }
  if (result == 0)
    SetStatus(LoadAppString(m_bStop ? kStrInterrupted : kStrDone), false);
  else
    SetStatus(EngineErrorText(result), false);
  m_host.EngineLock.unlock();
}

void CQueueRunner::OnPass(int pass) {
  SetStatus(LoadAppString(unsigned(kStrEngineStatusBase + pass)), false);
  m_nPass = pass;
}

void CQueueRunner::OnProgress(int percent) {
  const int64_t now = int64_t(std::time(nullptr));
  if (now <= m_lastProgress && percent < 100) return;
  m_lastProgress = now;
  const unsigned id = m_nPass >= 1 && m_nPass <= 4 ? kStrPassProgressBase + m_nPass : kStrPassProgressBase + 1;
  std::string text = FormatText(LoadAppString(id), {(long long)percent});
  int copies = 1, done = 0;
  {
    std::lock_guard<std::mutex> g(m_statusLock);
    if (m_nCurrentJob) copies = m_nCopies, done = m_nCopiesDone;
  }
  if (copies > 1) text += " (" + std::to_string(std::min(done + 1, copies)) + "/" + std::to_string(copies) + ")";
  SetStatus(text, false);
}

bool CQueueRunner::OnCopies(int newCopies, int copiesOfCall) {
  int id = 0, copies = 0;
  if (m_nMode == kRunQueue) {
    std::lock_guard<std::mutex> g(m_statusLock);
    id = m_nCurrentJob;
    // Either count may be missing; a copy is never counted twice.
    copies = std::max(std::max(0, newCopies), copiesOfCall - m_nCopiesOfCall);
    m_nCopiesOfCall += copies;
    if (id) m_nCopiesDone += copies;
  }
  // Each copy is written to the queue file as it is reported: a program
  // killed later exposes only the copies still missing when it starts again.
  if (id && copies > 0) {
    m_queue.CountCopies(id, copies);
    SetStatus(LoadAppString(kStrInterpreting), true);
    // A count the queue file does not hold would be exposed again after a
    // kill, with every copy after it: the engine makes no further copy.
    if (!m_queue.JobsWritten()) m_bUnwritten = true;
  }
  return m_bStop != 0 || m_bUnwritten;
}

PreviewReceiver *CQueueRunner::OnPreview(int width, int height) {
  return m_pPreview ? m_pPreview->Begin(m_pOwner, width, height, m_nPreviewFlag) : nullptr;
}
