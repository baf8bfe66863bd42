// The dialogs of one queue: CQueueDlg (template 130) chooses a queue's
// recorder model and port, looks for attached film recorders and names the
// queue and its printer; CQueuePortDlg (173) moves a queue to another port
// through it; CQueueConfigDlg (142) edits the drop box and the logging.
// Also the commands that run them: the new-queue command of the program and
// the queue configuration and queue port commands of a queue window.
#pragma once
#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "port_address.h"
#include "queue_host.h"
#include "recorder_detect.h"

class CWinCorvdApp;
class CWinCorvdDoc;

// Before each link port's probe the interface program is downloaded to that
// port in its quiet form (a failure shows nothing).  Tests replace the hook;
// empty, the probe runs without it.
using InterfaceDownloadHook = std::function<void(QueueHost &host, uint16_t portId)>;
InterfaceDownloadHook &QuietInterfaceDownload();

// The programs "Show log file" tries on the log file (one argument), in
// order: the desktop's opener, then text viewers that may be installed (the
// opener knows no program for a log file on a bare desktop).
std::vector<std::string> &LogViewerPrograms();

// Item data of the port type list.
enum QueuePortType : int {
  kPortTypeStandardParallel = 0,
  kPortTypeCorvad = 1,
  kPortTypeScsiNt = 2,
  kPortTypeCorvadII = 3,
  kPortTypeScsiAspi = 4,
};

class CQueueDlg : public wxDialog {
 public:
  // modify: an existing queue moves to another port; its model and name stay.
  CQueueDlg(QueueHost &app, int modify, wxWindow *parent);
  // Runs the dialog when the engine lock can be taken at once, and keeps the
  // lock until the dialog goes, so that no queue runs while the recorders are
  // probed.  Otherwise message 40016 and 0, without a dialog.
  int DoModal();

  // Filled by the caller before DoModal, read back after OK.
  CPortAddress m_port;
  int m_nModelType = 14;
  std::string m_strName;
  bool m_bMakeDefault = false;

  // The dialog's steps (tests drive them as a person would).
  void OnInitDialog();
  void OnSelchangePortType();
  void OnSelchangeModel();
  void OnDetect();
  void OnSelchangeFound();
  // False, after its message, while the values cannot be taken.
  bool OnOK();
  const std::vector<CPortAddress> &FoundPorts() const { return m_found; }

 private:
  int SelectedData(int id) const;
  void ProposeName();
  void FillMethods();
  void FillFoundList();
  void EnableOK(bool on);

  QueueHost &m_app;
  int m_bModify;
  std::vector<CPortAddress> m_found;
  std::unique_lock<std::timed_mutex> m_lock;
};

class CQueuePortDlg : public wxDialog {
 public:
  CQueuePortDlg(QueueHost &app, wxWindow *parent);
  // 1 when the port (with model type and name) changed, 2 otherwise.
  int DoModal();
  void OnChange();

  CPortAddress m_port;
  int m_nModelType = 14;
  std::string m_strName;
  bool m_bChanged = false;

 private:
  QueueHost &m_app;
};

class CQueueConfigDlg : public wxDialog {
 public:
  explicit CQueueConfigDlg(wxWindow *parent);
  int DoModal();
  void OnBrowse();
  void OnDeleteLog();
  void OnShowLog();

  std::string m_strDropBox;
  bool m_bLogging = false;
  std::string m_strLogPath;  // given by the caller
};

// The new-queue command: the queue dialog on a fresh queue; after OK the
// queue is made with its printer and joins the program.  Answers the new
// queue, or null when the dialog was refused or cancelled or the queue could
// not be made (its message shown).
CWinCorvdDoc *NewQueueCommand(CWinCorvdApp &app, wxWindow *parent);
// The queue window's "Queue Configuration" and "Queue Port" commands.
void QueueConfigurationCommand(CWinCorvdDoc &doc, wxWindow *parent);
void QueuePortCommand(CWinCorvdDoc &doc, wxWindow *parent);
