// CQueueRunner: the only place where the program hands work to the engine.
// On a thread of its own it takes the application's EngineLock, runs the
// queue's waiting jobs one after the other (BKL header rewrite, argument
// vector, callbacks, Crvd32_multmain) and turns each result into the job's
// status, a log line and the queue's next state.  It never touches a window:
// what the user must see goes through the application's event list.
//
// A queue has two runners: one for the queue run and one for previews, so
// that the two threads never share a runner's state.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CWinCorvdDoc;
class CJob;
class CGSource;

// What a preview run hands on (kinds 10-14 of the engine's callback); the
// preview window implements them.  The engine passes the receiver that Begin
// answered back as the context of kinds 11-14.
class PreviewReceiver {
 public:
  virtual ~PreviewReceiver() = default;
  virtual void Call(int kind, intptr_t a, intptr_t b, intptr_t c) = 0;
};
class PreviewSink {
 public:
  virtual ~PreviewSink() = default;
  // Null refuses the preview.
  virtual PreviewReceiver *Begin(CWinCorvdDoc *doc, int width, int height, int previewFlag) = 0;
};

class CQueueRunner {
 public:
  enum Mode { kRunQueue = 0, kPreview = 1 };

  CQueueRunner();
  ~CQueueRunner();  // joins the thread
  CQueueRunner(const CQueueRunner &) = delete;
  CQueueRunner &operator=(const CQueueRunner &) = delete;

  // Starts the thread; false while a run of this runner is still going.
  bool Start(CWinCorvdDoc *doc, int jobId, int mode, int previewFlag);
  // Asks the run to end after the current job; with abortNow the engine is
  // told to stop the job too (and, if it has not ended within a second, to
  // abort at once).  Never waits for the thread itself.
  void Stop(bool abortNow);
  void Abort() { Stop(true); }
  // Ends the out-of-film wait at once.
  void RetryNow() {
    {
      std::lock_guard<std::mutex> g(m_retryLock);
      m_bRetry = true;
    }
    m_retryWake.notify_all();
  }
  void Join();
  bool Running() const { return m_bRunning.load(); }
  bool InEngine() const { return m_bInEngine.load(); }
  // The job a running preview reads; 0 when none runs.
  int PreviewJobId() const { return m_bRunning ? m_nPreviewJobId.load() : 0; }

  void SetStatus(const std::string &text, bool refreshRow);
  std::string GetStatusText();
  void ClearStatus();
  static std::string EngineErrorText(int code);
  // The text of a failed job: the engine's, except that a calibration table
  // the job names and that cannot be opened is named.
  static std::string JobErrorText(int code, const CJob &job, const std::string &baseFolder);

  void SetPreviewSink(PreviewSink *sink) { m_pPreview = sink; }

  // The engine's callbacks (context: the runner).
  static intptr_t EngineCallback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);
  static intptr_t RasterSourceCallback(void *ctx, int op);

  // Time of one out-of-film wait in 100 ms steps (two minutes).
  int m_nRetryChecks = 1200;

 private:
  void ThreadMain();
  void RunQueue();
  void RunPreview();
  int RunJob(CJob &job);
  bool WaitForRetry();
  intptr_t Progress(intptr_t percent);

  CWinCorvdDoc *m_pDoc = nullptr;
  CJob *m_pJob = nullptr;
  int m_nJobId = 0;
  std::atomic<int> m_nPreviewJobId{0};
  std::thread m_thread;
  std::mutex m_statusLock;
  std::string m_strStatus;
  std::atomic<int> m_bStop{0};
  std::atomic<int> m_bRetry{0};
  std::mutex m_retryLock;
  std::condition_variable m_retryWake;
  int m_nPreviewFlag = 0;
  int m_nMode = kRunQueue;
  int m_nPass = 0;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bInEngine{false};
  PreviewSink *m_pPreview = nullptr;
  int64_t m_lastProgress = 0;

  // Raster-line callback state: the job's image source and the band of lines
  // held for the engine.
  std::unique_ptr<CGSource> m_source;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nBandLines = 0;
  std::vector<uint8_t> m_band;
  int m_nPassCounter = 0, m_nBytesPerLine = 0, m_nLine = 0, m_nFirst = 0, m_nLast = 0;
};
