// CWinCorvdDoc: one queue: a film recorder behind one port, a drop-box
// folder, the jobs, fifteen default job settings (one per file-type code),
// the runner, the queue state, the log and the queue file.
//
// Queue file (".QUE"), little-endian, version 6 (the only one written):
//   1  defaults of file types 0..8     9 CSettings records at version 4
//   2  job list, first copy            count, job records at version 4
//   3  file version                    DWORD 6
//   4  port address                    WORD port id, string name
//   5  model type                      int32
//   6  reserved text                   string
//   7  queue name                      string
//   8  state                           int32
//   9  reserved value                  int32
//   10 drop-box folder                 string
//   11 queue folder                    string
//   12 in service                      int32
//   13 logging                         int32
//   14 view values                     21 int32 (17 in version 4)
//   15 job list, second copy           count, job records at the file's version
//   16 queue window placement          11 int32
//   17 defaults of file types 0..14    15 CSettings records at the file's version
//   behind 17: the jobs' identities   "WCID", count, per job: int32 id,
//                                     int32 taken, int32 taking, uint64
//                                     device, uint64 inode, string reference,
//                                     uint64 device and inode of it
//   then what the jobs took           "WCTK", count, per job: int32 id,
//                                     uint64 device and inode of the second
//                                     file, int64 size of the file taken
// Readers of the format stop after field 17 and never see the identities; a
// file without them loads with jobs whose taking is not known.
// Version 5 has the same layout with version-5 records; version 4 ends after
// field 14.  A count is a WORD, or 0xFFFF and a DWORD from 0xFFFF on.
// Strings carry the archive's length prefix.
//
// The document owns its jobs: the list is private, and every change goes
// through a verb below, which takes the job-list lock, writes the queue file
// (beside it, then renamed) and tells the views; the runner, the drop-box
// scan, the views and the tools change jobs only so.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drop_box.h"
#include "job.h"
#include "port_address.h"
#include "queue_host.h"
#include "queue_runner.h"
#include "settings_record.h"

inline constexpr int kViewValues = 21;
inline constexpr int kQueueFileVersion = 6;
// Job ids beyond this (either sign) are renumbered when a queue opens, so
// that the next id and the ids of a move to the top always fit.
inline constexpr int kLargestJobId = 1 << 30;

// A window showing the queue; the shell's list view implements it.
class QueueView {
 public:
  virtual ~QueueView() = default;
  virtual void OnUpdate(intptr_t hint) { (void)hint; }
  virtual void ShowStatusLine(const std::string &title, const std::string &status) { (void)title, (void)status; }
  virtual void ShowPendingCopies(int copies) { (void)copies; }
  virtual void StoreColumns(int32_t values[kViewValues]) { (void)values; }
  virtual void RebuildList() {}
};

// A window placement of 11 ints as the queue file keeps it.
using QueuePlacement = std::array<int32_t, 11>;

class CWinCorvdDoc : public RunnerQueue, public DropBoxQueue {
 public:
  explicit CWinCorvdDoc(QueueHost &host);
  ~CWinCorvdDoc() override;  // aborts and joins the runners
  CWinCorvdDoc(const CWinCorvdDoc &) = delete;
  CWinCorvdDoc &operator=(const CWinCorvdDoc &) = delete;

  // What a new queue gets beside its folder and queue file: nothing more
  // (tools and tests), or, as the new-queue command makes it, the model's
  // calibration tables brought up to date and a printer of the queue's name
  // that delivers into the drop box, made the default printer on request.
  enum class Printer { kNone, kInstall, kInstallAsDefault };
  // A new queue: its folder and queue file are made in the application's
  // "Q" folder with the model's short code.  False with the message shown
  // when the folder or the printer cannot be made; nothing is left then.
  bool CreateQueue(const CPortAddress &port, int modelType, const std::string &name, Printer printer = Printer::kNone);
  // The queue configuration taken back: logging switched (its line logged
  // while it is on), the drop box without trailing separators, given to the
  // queue's printer, and its "BKL" subfolder made.
  void TakeConfiguration(const std::string &dropBox, bool logging);
  // The port dialog's answer: a changed model type changes the printer's too.
  void TakePort(const CPortAddress &port, int modelType, const std::string &name);
  // Loads a queue file; false (and the document unusable) when it is
  // refused.  A file that is missing, empty or unreadable while a whole one
  // lies beside it (".new", left by a kill during a save) is taken from
  // that one.  Offers to delete a file of an unusable format.  Job ids at
  // the end of their range are renumbered in list order.  Jobs the last
  // scan was still taking are finished or undone (a "~" name that no job
  // gave is never looked at).
  bool OnOpenDocument(const std::string &path);
  // True while another queue's run uses this queue's port: a quiet interface
  // program download at opening then leaves the port to that run (this
  // queue's runner loads the program before its own jobs).
  bool PortInUse();
  // Writes the queue file beside its place and renames it over the old one,
  // so that a crash while saving loses nothing.  A failure is logged with
  // its reason and shown once (until a save succeeds again); the jobs stay,
  // and no job starts to be exposed until a save succeeds (each start and
  // scan tries again).  False when nothing was written, out of service too.
  // Any thread; only the user-interface thread stores the view's columns.
  bool OnSaveDocument(const std::string &path);
  bool Save() { return OnSaveDocument(m_strPath); }
  // Why the last save failed; empty after a good one.
  std::string SaveError();
  bool JobsWritten() override { return m_bInService && SaveError().empty(); }
  // Deleting a stopped queue.  Its queue file is renamed to its removal
  // mark first, so that from then on no kill can bring the queue back; then
  // its printer, the files its jobs took and its folders go, and the mark
  // last.  The document leaves service.  False (nothing deleted) while it is
  // not stopped, or when the queue file cannot be renamed (said).
  bool RemoveQueue();
  // The rest of a deletion that a kill cut short, from the removal mark it
  // left (a start finds it): false when the mark is not this user's own
  // regular file or cannot be read, and it stays; *why then says which.
  bool FinishRemoval(const std::string &mark, std::string *why = nullptr);
  // Tests: called at each step of a deletion (1 the mark made, 2 the
  // printer gone, 3 the jobs' files gone, 4 the folders gone, before the
  // user is told of one that stays).
  std::function<void(int step)> onRemovalStep;
  // Reads or writes the queue file's fields; throws platform::ArchiveException
  // on a short or damaged file.
  void Serialize(platform::Archive &ar);

  // --- The job list.  Reading gives copies; every change is a verb. ---
  std::vector<CJob> Jobs() override;  // in list order
  std::optional<CJob> JobCopy(int id) override;
  int LargestJobId();
  // A job for a file: this queue's defaults for its type, the next id.
  CJob MakeJob(int fileType, const std::string &name, const std::string &path, int &showOnce) override;
  // Appends the jobs, each with the next id; sorted: in file-name order.
  // Answers the ids given, in the order appended.
  std::vector<int> AddJobs(std::vector<CJob> jobs, bool sorted = false) override;
  // The verbs of a run.
  bool ClaimRun() override;
  void SetRunState(int state) override;
  std::optional<CJob> TakeNextWaiting() override;
  void FinishJob(int id, int status, int timeMs, bool remove) override;
  void CountCopies(int id, int copies) override;
  void SetJobMessage(int id, const std::string &text) override;
  CPortAddress Port() override;
  // Hold: the jobs not Printing stop waiting.  Release: the jobs not
  // Printing wait again, from their first copy.
  void HoldJobs(const std::vector<int> &ids);
  void ReleaseJobs(const std::vector<int> &ids);
  // Removes the jobs, with the files they own that the queue made when
  // removeFiles; the job the runner exposes or a preview reads stays.
  // Answers the number kept.
  int RemoveJobs(const std::vector<int> &ids, bool removeFiles) override;
  // The jobs' files are taken (and their references gone): they may run.
  void FinishTaking(const std::vector<int> &ids) override;
  // The drop of a drag: rows before dropIndex that are not selected go
  // first, then the selected jobs, then the rest; ids stay ascending.
  void DropJobs(const std::vector<int> &selectedIds, int dropIndex);
  // The selected jobs to the head, ids counting up from first - n - 1 where
  // first is the id of the first job.  False when the list is empty.
  bool MoveJobsToTop(const std::vector<int> &selectedIds);
  // change(settings, fileType) for each job of ids that is not Printing.
  void ChangeJobSettings(const std::vector<int> &ids, const std::function<void(CSettings &, int)> &change);
  void SetDefaults(int type, const CSettings &settings);

  // States and commands.
  void SetState(int state);
  int State() const { return m_nState; }
  void StartIfIdle();
  void UpdatePendingCopies();
  void StartCommand();
  // Stop: in Idle at once; else asks whether to wait for the exposure.
  void StopCommand();
  void RetryNow();
  void RefreshJob(int id);
  void SetTitle();
  std::string StateText() const;
  std::string LogPath() const;
  void Log(const std::string &text) override;
  void DropBoxTrouble(const std::string &text) override;
  void SetLogging(bool on);
  // The save-modified query at shut-down: false keeps the program running.
  bool SaveModified();
  // Shut-down once the question was asked (or could not be refused): an
  // exposure is cut short and the queue saved, asking nothing.  Done once:
  // the program's end after the main window's close writes nothing more.
  void CloseForExit();
  // The shut-down was refused at another queue's question: this one runs on
  // and is closed again by the next shut-down.
  void ExitRefused() { m_bClosedForExit = false; }
  // Scans the drop box; answers the number of jobs added.
  int ScanDropBox();

  CSettings Defaults(int type);
  // The queue window's placement kept in the queue file; saved with the
  // queue, not at every move.
  QueuePlacement Placement();
  void SetPlacement(const QueuePlacement &placement);
  bool Unattended() const;
  QueueHost &App() { return app_; }
  void AddView(QueueView *view) { m_views.push_back(view); }
  void RemoveView(QueueView *view) { std::erase(m_views, view); }
  void UpdateAllViews(intptr_t hint);

  CPortAddress m_port;
  int m_nModelType = 14;
  std::string m_strReserved;
  int m_bLogging = 0;
  std::string m_strDropBox;
  std::string m_strQueueFolder;
  std::string m_strName;
  int32_t m_viewValues[kViewValues];
  int m_nState = kQueueIdle;
  int m_nReserved = 0;
  int m_bInService = 0;
  int m_bInvalid = 0;
  int32_t m_placement[11] = {44, 0, 1, -1, -1, -1, -1, 0, 0, 0, 0};
  int m_nPendingCopies = 0;
  std::string m_strPath;
  int m_nFileVersion = kQueueFileVersion;
  CQueueRunner m_runner;   // the queue run
  CQueueRunner m_preview;  // previews, on a runner of their own

 private:
  friend struct QueueDocAccess;  // tests: states that only a run reaches
  using Guard = std::lock_guard<std::recursive_timed_mutex>;
  enum class Loaded { kLoaded, kUnreadable, kInvalid };
  Loaded LoadQueueFile(const std::string &path);
  // The queue file written at path through the file beside it; replace:
  // over the file there, else only where none is.  Answers the failure's
  // reason, or an empty text.
  std::string WriteQueueFile(const std::string &path, bool replace);
  void RenumberJobsAtTheEndOfTheRange();
  std::list<CJob>::iterator Find(int id);  // under the lock
  int NextJobId() const;                   // under the lock
  // After a verb (no lock held): the queue file written, the views told.
  void JobsChanged(int id);
  bool RemoveFilesOf(const CJob &job);
  // What a deletion removes once the mark is made; the mark goes last.
  void RemoveWhatTheQueueMade(const std::string &mark);

  CSettings m_defaults[kQueueDefaults];
  std::list<CJob> m_jobs;
  std::recursive_timed_mutex m_mutex;
  std::vector<QueueView *> m_views;
  bool m_bScanning = false;
  bool m_bClosedForExit = false;
  DropBoxWatch m_dropWatch;  // what the previous scan saw (drop_box.cpp)
  std::mutex m_saveLock;     // one save at a time
  std::string m_strSaveError;
  bool m_bSaveErrorShown = false;
  const std::thread::id m_uiThread = std::this_thread::get_id();
  QueueHost &app_;
};
