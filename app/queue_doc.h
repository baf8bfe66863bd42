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
// Version 5 has the same layout with version-5 records; version 4 ends after
// field 14.  A count is a WORD, or 0xFFFF and a DWORD from 0xFFFF on.
// Strings carry the archive's length prefix.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drop_box.h"
#include "job.h"
#include "port_address.h"
#include "queue_runner.h"
#include "settings_record.h"

class CWinCorvdApp;

inline constexpr int kQueueDefaults = 15;
inline constexpr int kViewValues = 21;
inline constexpr int kQueueFileVersion = 6;

enum QueueState : int {
  kQueueIdle = 0,
  kQueueExposing = 1,
  kQueueStopped = 2,
  kQueueWaitingForOther = 3,
  kQueueStartingTask = 4,
  kQueueWaitingForMore = 5,
};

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

class CWinCorvdDoc {
 public:
  explicit CWinCorvdDoc(CWinCorvdApp &app);
  ~CWinCorvdDoc();  // aborts and joins the runner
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
  // refused.  Offers to delete a file of an unusable format.
  bool OnOpenDocument(const std::string &path);
  // True while another queue's run uses this queue's port: a quiet interface
  // program download at opening then leaves the port to that run (this
  // queue's runner loads the program before its own jobs).
  bool PortInUse();
  // Writes the queue file beside its place and renames it over the old one,
  // so that a crash while saving loses nothing.
  bool OnSaveDocument(const std::string &path);
  bool Save() { return OnSaveDocument(m_strPath); }
  // Deleting a stopped queue: its printer, its folders and its queue file
  // go; the document leaves service.  False (nothing deleted) while it is
  // not stopped.
  bool RemoveQueue();
  // Reads or writes the queue file's fields; throws platform::ArchiveException
  // on a short or damaged file.
  void Serialize(platform::Archive &ar);

  // Job list (callers that change it from more than one thread hold Lock()).
  int LargestJobId() const;
  int SmallestJobId() const;
  CJob *FindJob(int id);
  void RemoveJob(int id, bool removeFiles);
  void AddJobsSorted(std::vector<CJob> jobs);
  void AppendJob(const CJob &job);  // id := largest + 1; caller holds the lock
  std::vector<CJob> Jobs();         // a copy, taken under the lock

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
  void Log(const std::string &text);
  void SetLogging(bool on);
  // The save-modified query at shut-down: false keeps the program running.
  bool SaveModified();
  // Scans the drop box (drop_box.cpp); answers the number of jobs added.
  int ScanDropBox();

  const CSettings &Defaults(int type) const { return m_defaults[type]; }
  CSettings &Defaults(int type) { return m_defaults[type]; }
  bool Unattended() const;
  CWinCorvdApp &App() { return app_; }
  std::recursive_timed_mutex &Lock() { return m_mutex; }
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
  std::list<CJob> m_jobs;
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
  CSettings m_defaults[kQueueDefaults];
  std::recursive_timed_mutex m_mutex;
  std::vector<QueueView *> m_views;
  bool m_bScanning = false;
  DropBoxWatch m_dropWatch;  // what the previous scan saw (drop_box.cpp)
  CWinCorvdApp &app_;
};
