// CQueueRunner: the only place where the program hands work to the engine.
// On a thread of its own it takes the host's EngineLock, runs the queue's
// waiting jobs one after the other (BKL header rewrite, argument vector, one
// engine session) and turns each result into the job's end, a log line and
// the queue's next state, all through the queue's verbs: the runner never
// writes a job itself.  It never touches a window: what the user must see
// goes through the host's event list.
//
// A queue has two runners: one for the queue run and one for previews, so
// that the two threads never share a runner's state.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine_session.h"
#include "job.h"
#include "port_address.h"

class QueueHost;

// The files one run of a job reads, open for the whole run: the job's file
// (checked to be the one taken), its companion, and the private copy of a
// BKL page whose header the run rewrites.
struct JobFiles {
  FileDescriptor file, second, copy;
};

// Opens the job's file and its companion into files, each checked to be
// the file taken for the job; run becomes the job with both named by their
// descriptors (DescriptorPath), and fileSize (when given) receives the
// file's size.  0, or the engine's code of a file it cannot open, with the
// refusal for the queue log.
int OpenJobFiles(const CJob &job, JobFiles *files, CJob *run, uint64_t *fileSize, std::string *refusal);

enum QueueState : int {
  kQueueIdle = 0,
  kQueueExposing = 1,
  kQueueStopped = 2,
  kQueueWaitingForOther = 3,
  kQueueStartingTask = 4,
  kQueueWaitingForMore = 5,
};

// What a run asks of its queue; the queue document answers, each verb under
// its job-list lock.
class RunnerQueue {
 public:
  virtual ~RunnerQueue() = default;
  // The run takes the queue (state Waiting for other); false when a run
  // holds it already.
  virtual bool ClaimRun() = 0;
  virtual void SetRunState(int state) = 0;
  // The first waiting job, now Printing, as a copy; none when none waits.
  virtual std::optional<CJob> TakeNextWaiting() = 0;
  // The job's end: its new status and, when it ran, its time.  remove: the
  // job goes with the files the queue may delete.
  virtual void FinishJob(int id, int status, int timeMs, bool remove) = 0;
  virtual void CountCopies(int id, int copies) = 0;
  // The job's message (kept in memory; the next save writes it).
  virtual void SetJobMessage(int id, const std::string &text) = 0;
  virtual std::optional<CJob> JobCopy(int id) = 0;
  // True when the queue file holds the jobs as they are now: a job is taken
  // and a copy made only then, so that a kill never exposes twice more
  // than the copy under way.
  virtual bool JobsWritten() = 0;
  virtual CPortAddress Port() = 0;
  virtual void Log(const std::string &text) = 0;
};

class CQueueRunner : private EngineEvents {
 public:
  enum Mode { kRunQueue = 0, kPreview = 1 };

  // owner: the document handed to the preview sink and named in the events.
  CQueueRunner(QueueHost &host, RunnerQueue &queue, CWinCorvdDoc *owner);
  ~CQueueRunner() override;  // joins the thread
  CQueueRunner(const CQueueRunner &) = delete;
  CQueueRunner &operator=(const CQueueRunner &) = delete;

  // Starts the thread; false while a run of this runner is still going.
  // A stop asked after Start holds, however late the thread begins.
  bool Start(int jobId, int mode, int previewFlag);
  // Asks the run to end after the current job; with abortNow the engine is
  // told to stop the job too (and, if it has not ended after m_nAbortChecks
  // checks of 100 ms, to abort at once).  Never waits, neither for the
  // engine nor for the thread: the windows stay alive meanwhile.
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
  bool InEngine() const { return m_session.InEngine(); }
  // The job a running preview reads; 0 when none runs.
  int PreviewJobId() const { return m_bRunning ? m_nPreviewJobId.load() : 0; }

  void SetStatus(const std::string &text, bool refreshRow);
  std::string GetStatusText();
  void ClearStatus();
  static std::string EngineErrorText(int code);
  // The text of a failed job: the engine's, except that a calibration table
  // the job names and that cannot be opened is named, and so is the table
  // behind a corrupt table (153) or a resolution it lacks (154).
  static std::string JobErrorText(int code, const CJob &job, const std::string &baseFolder);
  // True for an engine result that lies in the job's own file (it cannot be
  // read, its content is bad or unsupported): with unattended operation on,
  // such a job fails alone and the queue goes on with the next.
  static bool FailureOfJobFile(int code);

  void SetPreviewSink(PreviewSink *sink) { m_pPreview = sink; }

  // Time of one out-of-film wait in 100 ms steps (two minutes).
  int m_nRetryChecks = 1200;
  // Time a stopped engine call gets to end by itself, in 100 ms steps
  // (100 seconds: a slow device step or cleanup), before it is aborted.
  int m_nAbortChecks = 1000;
  // Tests: runs first on the runner's thread.
  std::function<void()> onThreadStart;

 private:
  void ThreadMain();
  void RunQueue();
  // The engine lock, waited for while no stop comes; false when stopped.
  bool TakeEngine();
  // Runs the waiting jobs; answers the last result.
  int RunWaitingJobs();
  // True while a queue with a block time keeps the engine after a success.
  bool KeepEngine(int result, bool anySuccess, int64_t lastSuccess);
  void RunPreview();
  int RunJob(const CJob &job);
  // The header rewrite, the interface program and the image source; answers
  // 0 or the error that ends the job.
  // The job's files are opened here and stay open in files for the run;
  // the engine and the image source read them through their descriptors.
  // refusal: why a job that cannot run safely is failed.
  int PrepareJob(const CJob &job, std::vector<std::string> *words, RasterInput *raster, JobFiles *files,
                 std::string *refusal);
  bool WaitForRetry();

  // EngineEvents
  void OnPass(int pass) override;
  void OnProgress(int percent) override;
  bool OnCopies(int newCopies, int copiesOfCall) override;
  PreviewReceiver *OnPreview(int width, int height) override;

  QueueHost &m_host;
  RunnerQueue &m_queue;
  CWinCorvdDoc *m_pOwner;
  CEngineSession m_session;
  int m_nJobId = 0;
  std::atomic<int> m_nPreviewJobId{0};
  std::thread m_thread;
  std::mutex m_statusLock;
  std::string m_strStatus;
  // The job being run (under the status lock): its id, copies, copies done
  // and those of them that the current engine call made.
  int m_nCurrentJob = 0, m_nCopies = 1, m_nCopiesDone = 0, m_nCopiesOfCall = 0;
  std::atomic<int> m_bStop{0};
  // A copy of the current job could not be written to the queue file: the
  // engine is told to stop, and the job waits for the next run.
  std::atomic<bool> m_bUnwritten{false};
  std::atomic<int> m_bRetry{0};
  std::mutex m_retryLock;
  std::condition_variable m_retryWake;
  int m_nPreviewFlag = 0;
  int m_nMode = kRunQueue;
  int m_nPass = 0;
  std::atomic<bool> m_bRunning{false};
  PreviewSink *m_pPreview = nullptr;
  int64_t m_lastProgress = 0;
};
