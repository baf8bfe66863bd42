#include "queue_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "app_messages.h"
#include "app_strings.h"
#include "app_utils.h"
#include "bkl_settings.h"
#include "detect.h"
#include "engine_argv.h"
#include "gsource.h"
#include "interface_download.h"
#include "job.h"
#include "platform/message_service.h"
#include "queue_doc.h"
#include "system_utils.h"
#include "wincorvd_app.h"

namespace {

constexpr int kOutOfFilm = 0x2003;
constexpr int kReadFailed = 12;
constexpr int kOpenFailed = 11;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsBklType(int t) { return t == kFileTypeBKL || t == kFileTypeBKLTarga || t == kFileTypeBKLCompressed; }

}  // namespace

CQueueRunner::CQueueRunner() : m_strStatus(LoadAppString(kStrNoMessage)) {}

CQueueRunner::~CQueueRunner() { Join(); }

void CQueueRunner::Join() {
  if (m_thread.joinable()) m_thread.join();
}

bool CQueueRunner::Start(CWinCorvdDoc *doc, int jobId, int mode, int previewFlag) {
  if (m_bRunning.exchange(true)) return false;
  Join();
  m_pDoc = doc;
  m_nJobId = jobId;
  m_nPreviewJobId = mode == kPreview ? jobId : 0;
  m_nMode = mode;
  m_nPreviewFlag = previewFlag;
  m_thread = std::thread([this] { ThreadMain(); });
  return true;
}

void CQueueRunner::ThreadMain() {
  if (m_nMode == kRunQueue)
    RunQueue();
  else
    RunPreview();
  m_bRunning = false;
}

void CQueueRunner::Stop(bool abortNow) {
  m_bStop = 1;
  if (!abortNow || !m_pDoc) return;
  // Only the runner that is inside the engine may tell the engine to stop:
  // the abort state is the engine's, and another queue may be using it.
  const EngineApi &engine = m_pDoc->App().engine;
  if (!m_bInEngine) return;
  engine.setAbortState(2);
  for (int i = 0; i < 10 && m_bInEngine; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (m_bInEngine) engine.setAbortState(3);
}

void CQueueRunner::SetStatus(const std::string &text, bool refreshRow) {
  int jobId = 0;
  {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_strStatus = text;
    if (m_pDoc && m_pJob) {
      m_pJob->m_strMessage = text;
      jobId = m_pJob->m_nId;
    }
  }
  if (m_pDoc) m_pDoc->App().PostEvent(WM_JOBCHANGED, refreshRow ? uintptr_t(jobId) : 0, intptr_t(m_pDoc));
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
  CWinCorvdDoc &doc = *m_pDoc;
  CWinCorvdApp &app = doc.App();
  {
    std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
    const int s = doc.State();
    if (s == kQueueExposing || s == kQueueWaitingForOther || s == kQueueWaitingForMore) return;
    m_bStop = 0;
    doc.SetState(kQueueWaitingForOther);
  }
  SetStatus(LoadAppString(kStrStalled), false);
  while (!app.EngineLock.try_lock_for(std::chrono::milliseconds(1000))) {
    if (m_bStop) {
      {
        std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
        doc.SetState(kQueueStopped);
      }
      SetStatus(LoadAppString(kStrInterrupted), false);
      return;
    }
  }
  {
    std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
    doc.SetState(kQueueExposing);
  }
  SetStatus(LoadAppString(kStrStarting), false);

  int result = 0;
  bool anySuccess = false;
  int64_t lastSuccess = 0;
  for (;;) {
    CJob *job = nullptr;
    {
      std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
      if (!m_bStop)
        for (CJob &j : doc.m_jobs)
          if (j.m_nStatus == kJobWaiting) {
            job = &j;
            break;
          }
      if (job) {
        doc.SetState(kQueueExposing);
        job->m_nStatus = kJobPrinting;
        std::lock_guard<std::mutex> s(m_statusLock);
        m_pJob = job;
      }
    }
    if (job) {
      SetStatus(LoadAppString(kStrStarting), true);
      result = RunJob(*job);
      if (result == 0) {
        anySuccess = true;
        lastSuccess = NowMs();
        const int id = job->m_nId;
        const bool remove = job->m_bOwnsFiles && !m_bStop && app.profile.autoDelete;
        {
          std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
          std::lock_guard<std::mutex> s(m_statusLock);
          m_pJob = nullptr;
        }
        if (remove) app.PostEvent(WM_JOBFINISHED, uintptr_t(id), intptr_t(&doc));
        continue;
      }
      if (result == kOutOfFilm) {
        {
          std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
          job->m_nStatus = kJobPrinting;
        }
        SetStatus(EngineErrorText(result), true);
        if (WaitForRetry()) {
          std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
          job->m_nStatus = kJobWaiting;
          continue;
        }
        {
          std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
          job->m_nStatus = kJobFailed;
        }
        SetStatus(LoadAppString(kStrInterruptedWait), true);
      }
      break;
    }
    // No waiting job: a queue with a block time keeps the engine a while.
    const int block = app.profile.blockTime;
    if (result == 0 && !m_bStop && anySuccess && block > 0 && NowMs() - lastSuccess < int64_t(block) * 60000) {
      {
        std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
        doc.SetState(kQueueWaitingForMore);
      }
      SetStatus(LoadAppString(kStrIdle), false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    break;
  }
  {
    std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
    doc.SetState(result != 0 || m_bStop ? kQueueStopped : kQueueIdle);
    std::lock_guard<std::mutex> s(m_statusLock);
    m_pJob = nullptr;
  }
  app.EngineLock.unlock();
  app.PostEvent(WM_JOBCHANGED, 0, intptr_t(&doc));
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

int CQueueRunner::RunJob(CJob &job) {
  CWinCorvdDoc &doc = *m_pDoc;
  CWinCorvdApp &app = doc.App();
  const EngineApi &engine = app.engine;
  SetStatus(LoadAppString(kStrRasterizing), true);
  int result = 0;

  if (IsBklType(job.m_nFileType)) {
    try {
      CDetect detect(job.m_strFile.c_str(), 1);
      // A header left half rewritten (the file already moved) must not be
      // exposed; one that was not touched runs as it stands.
      if (WriteBKLHeaderSettings(detect, job.m_settings) == HeaderRewrite::kDamaged) result = kReadFailed;
    } catch (const platform::FileException &) {
    }
  }
  // A link port's interface gets its program before the engine talks to it.
  if (!result && !job.m_settings.m_bRasterToFile && doc.m_port.IsLink())
    DownloadInterfaceProgram(doc.m_port.m_nPort, 0);
  std::vector<std::string> words;
  std::string error;
  if (!result && !BuildEngineArgv(job, doc.m_port, app.baseFolder, app.profile.rasterBuffer, &words, &error))
    result = kOpenFailed;

  if (!result && UsesImageSource(job.m_nFileType)) {
    const platform::Size size = job.PixelResolution();
    m_nWidth = size.cx, m_nHeight = size.cy;
    try {
      m_source.reset(CGSource::CreateGSourceObject(job.m_strFile, job.m_nFileType));
      if (!m_source) throw std::runtime_error("no image source");
      m_source->SetFilmRecorderOptions(job.m_settings.m_nCropping == 1, job.Rotation(),
                                       job.m_settings.m_nInterpolation != 0, size, job.m_settings.m_dwBackground);
    } catch (...) {
      m_source.reset();
      result = kReadFailed;
    }
  }

  const int64_t start = NowMs();
  if (doc.m_bLogging) doc.Log(LoadAppString(kStrJobStarted) + " " + job.m_strName);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  m_lastProgress = 0;
  engine.gsSetCallback(&RasterSourceCallback, this);
  engine.setNewCallbacks(&EngineCallback, this);
  engine.setAbortState(1);
  m_bInEngine = true;
  // A stop with abort that came before the call was made still counts.
  if (m_bStop) engine.setAbortState(2);
  if (!result) result = engine.multmain(nullptr, int(words.size()), argv.data());
  m_bInEngine = false;
  m_source.reset();
  m_band.clear();
  m_band.shrink_to_fit();
  engine.setAbortState(0);
  engine.setNewCallbacks(nullptr, nullptr);
  engine.gsSetCallback(nullptr, nullptr);
  const int elapsed = int(NowMs() - start);
  const std::string failure = result == 0 ? std::string() : JobErrorText(result, job, app.baseFolder);

  if (doc.m_bLogging) {
    if (result == 0) {
      char t[32];
      std::snprintf(t, sizeof t, " %0.1fs", elapsed / 1000.0);
      doc.Log(LoadAppString(kStrJobDone) + t);
    } else {
      doc.Log(LoadAppString(kStrJobFailed) + " " + failure);
    }
  }
  if (result == 0) {
    bool interrupted;
    {
      std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
      job.m_nTime = elapsed;
      // A job whose copies are all on film is done, stopped queue or not.
      interrupted = m_bStop && job.m_nCopiesDone < std::max(1, job.m_settings.m_nCopies);
      job.m_nStatus = interrupted ? kJobWaiting : kJobDone;
    }
    SetStatus(LoadAppString(interrupted ? kStrInterrupted : kStrDone), true);
  } else {
    {
      std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
      job.m_nStatus = kJobFailed;
    }
    SetStatus(failure, true);
  }
  return result;
}

std::string CQueueRunner::JobErrorText(int code, const CJob &job, const std::string &baseFolder) {
  // The engine says only that it could not open "the image file"; when the
  // job's calibration table is what cannot be opened, the text names it.
  if ((code & 0xFFF) == kOpenFailed && !(code >= 7000 && code < 8000)) {
    const std::string table = CalibrationPathOf(job.m_settings, baseFolder);
    const int fd = table.empty() ? -1 : open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    if (!table.empty() && fd < 0)
      return FormatText(LoadAppString(kStrEngineError),
                        {(long long)kOpenFailed, FormatText(LoadAppString(kStrCalibrationUnreadable), {table})});
  }
  return EngineErrorText(code);
}

void CQueueRunner::RunPreview() {
  CWinCorvdDoc &doc = *m_pDoc;
  CWinCorvdApp &app = doc.App();
  if (!app.EngineLock.try_lock_for(std::chrono::milliseconds(1000))) {
    platform::ShowMessage(LoadAppString(kMsgEngineBusy), LoadAppString(kStrProgramTitle));
    return;
  }
  m_bStop = 0;
  CJob job;
  bool found = false;
  {
    std::lock_guard<std::recursive_timed_mutex> g(doc.Lock());
    if (CJob *j = doc.FindJob(m_nJobId)) job = *j, found = true;
  }
  int result = kOpenFailed;
  std::vector<std::string> words;
  if (found && BuildPreviewArgv(job, app.baseFolder, &words, nullptr)) {
    SetStatus(LoadAppString(kStrRasterizing), false);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    app.engine.setNewCallbacks(&EngineCallback, this);
    app.engine.setAbortState(1);
    m_bInEngine = true;
    result = app.engine.multmain(nullptr, int(words.size()), argv.data());
    m_bInEngine = false;
    app.engine.setAbortState(0);
    app.engine.setNewCallbacks(nullptr, nullptr);
  }
  if (result == 0)
    SetStatus(LoadAppString(m_bStop ? kStrInterrupted : kStrDone), false);
  else
    SetStatus(EngineErrorText(result), false);
  app.EngineLock.unlock();
}

intptr_t CQueueRunner::Progress(intptr_t percent) {
  const int64_t now = int64_t(std::time(nullptr));
  if (now <= m_lastProgress && percent < 100) return 0;
  m_lastProgress = now;
  const unsigned id = m_nPass >= 1 && m_nPass <= 4 ? kStrPassProgressBase + m_nPass : kStrPassProgressBase + 1;
  std::string text = FormatText(LoadAppString(id), {(long long)percent});
  int copies = 1, done = 0;
  {
    std::lock_guard<std::mutex> g(m_statusLock);
    if (m_pJob) copies = m_pJob->m_settings.m_nCopies, done = m_pJob->m_nCopiesDone;
  }
  if (copies > 1) text += " (" + std::to_string(std::min(done + 1, copies)) + "/" + std::to_string(copies) + ")";
  SetStatus(text, false);
  return 0;
}

intptr_t CQueueRunner::EngineCallback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c) {
  if (kind >= 11 && kind <= 14) {
    if (ctx) static_cast<PreviewReceiver *>(ctx)->Call(kind, a, b, c);
    return 1;
  }
  auto *self = static_cast<CQueueRunner *>(ctx);
  switch (kind) {
    case 1:
      if (a >= 0 && a <= 15) {
        self->SetStatus(LoadAppString(unsigned(kStrEngineStatusBase + a)), false);
        self->m_nPass = int(a);
        return 0;
      }
      if (a == -1) return self->Progress(b);
      return 0;
    case 2:
      if (self->m_nMode == kRunQueue && self->m_pJob) {
        {
          std::lock_guard<std::recursive_timed_mutex> g(self->m_pDoc->Lock());
          self->m_pJob->m_nCopiesDone += int(a);
        }
        self->SetStatus(LoadAppString(kStrInterpreting), true);
      }
      return self->m_bStop ? 1 : 0;
    case 10:
      if (!self->m_pPreview) return 0;
      return reinterpret_cast<intptr_t>(self->m_pPreview->Begin(self->m_pDoc, int(a), int(b), self->m_nPreviewFlag));
    default: break;
  }
  return 0;
}

intptr_t CQueueRunner::RasterSourceCallback(void *ctx, int op) {
  auto *self = static_cast<CQueueRunner *>(ctx);
  CGSource *source = self->m_source.get();
  switch (op) {
    case 0: self->m_nPassCounter = 0; return self->m_nWidth;
    case 1: {
      self->m_nBytesPerLine = 3 * self->m_nWidth;
      const size_t rotation = size_t(self->m_pDoc->App().profile.rotationBuffer) * 1048576;
      const size_t budget = source && source->IsRotation() ? rotation : 1000000;
      self->m_nBandLines =
          std::max(1, int(std::min<size_t>(size_t(self->m_nHeight), budget / std::max(1, self->m_nBytesPerLine))));
      self->m_band.assign(size_t(self->m_nBytesPerLine) * size_t(self->m_nBandLines), 0);
      self->m_nFirst = self->m_nLast = 0;
      return self->m_nHeight;
    }
    case 2: {
      if (self->m_nPassCounter > 2) self->m_nPassCounter = 0;
      const int n = self->m_nPassCounter;
      if (source) source->SetColorMask(n == 0, n == 1, n == 2);
      self->m_nLine = 0;
      self->m_nFirst = self->m_nLast = 0;  // a new pass fills the band anew
      self->m_nPassCounter += 1;
      return 0;
    }
    case 3: {
      if (!source || self->m_band.empty() || self->m_nLine >= self->m_nHeight) return 0;
      if (self->m_nLine < self->m_nFirst || self->m_nLine >= self->m_nLast) {
        self->m_nFirst = self->m_nLine;
        self->m_nLast = std::min(self->m_nFirst + self->m_nBandLines, self->m_nHeight);
        try {
          source->GetRectRGB(self->m_band.data(), CRect(0, self->m_nFirst, self->m_nWidth, self->m_nLast),
                             self->m_nBytesPerLine);
        } catch (...) {
          return 0;  // the engine ends the job with its read error
        }
      }
      const intptr_t line = reinterpret_cast<intptr_t>(self->m_band.data() +
                                                       size_t(self->m_nLine - self->m_nFirst) * self->m_nBytesPerLine);
      self->m_nLine += 1;
      return line;
    }
    case 4: self->m_band.clear(); return 0;
    default: return 0;
  }
}
