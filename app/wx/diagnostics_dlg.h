// CDiagnosticsDlg: the communication test on a queue's port (dialog 144).
// "Run test" reads the interface's firmware version, its memory and the
// version of the recorder's server program through the engine's
// diagnostics entry and shows each step as it ends; the dialog stays open.
// CAlignmentDlg: the alignment pattern (dialog 170): the recorder shows it at
// a brightness (10-200) for a number of minutes (0-30).
//
// Both hold the engine lock for their whole modal life, so no queue run or
// preview enters the engine meanwhile.
#pragma once
#include <wx/dialog.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "diagnostics_calls.h"
#include "engine_api.h"
#include "port_address.h"

class CDiagnosticsDlg : public wxDialog {
 public:
  CDiagnosticsDlg(wxWindow *parent, const EngineApi &engine, const CPortAddress &port);

  // Opens the dialog on port once the engine lock is had within a second;
  // otherwise shows 40009 and opens nothing (false).
  static bool Run(wxWindow *parent, const EngineApi &engine, std::timed_mutex &engineLock, const CPortAddress &port);

  // "Run test".
  void OnRunTest();
  const DiagnosticsTexts &Texts() const { return texts_; }
  const CPortAddress &Port() const { return m_port; }

 private:
  void ShowTexts(const DiagnosticsTexts &t);

  CPortAddress m_port;
  EngineApi engine_;
  DiagnosticsTexts texts_;
};

// The engine call runs on a thread of its own while the dialog stays up with
// its controls disabled under the wait cursor: the pattern takes minutes and
// cannot be aborted, and the windows must keep drawing meanwhile.  The
// engine's time-out (the duration and two minutes more) ends the call when
// the recorder goes silent.
class CAlignmentDlg : public wxDialog {
 public:
  CAlignmentDlg(wxWindow *parent, const EngineApi &engine, const CPortAddress &port);
  ~CAlignmentDlg() override;

  // As CDiagnosticsDlg::Run.
  static bool Run(wxWindow *parent, const EngineApi &engine, std::timed_mutex &engineLock, const CPortAddress &port);

  // "Start": takes the fields (a value out of range shows the range message
  // and nothing is sent) and starts the engine call.  False when nothing
  // was started.
  bool OnStart();
  bool Busy() const { return busy_.load(); }
  // The engine's answer to the last pattern sent (-1 before one ended).
  int LastAnswer() const { return lastAnswer_; }
  const CPortAddress &Port() const { return m_port; }

  int m_nBrightness = 50;
  int m_nDuration = 5;  // minutes

 private:
  void SetBusy(bool busy);
  void Finished(int answer);

  CPortAddress m_port;
  EngineApi engine_;
  std::thread worker_;
  std::atomic<bool> busy_{false};
  int lastAnswer_ = -1;
  int focusBefore_ = wxID_NONE;  // the control that had the focus at Start
};
