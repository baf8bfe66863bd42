#include "diagnostics_dlg.h"

#include <wx/stattext.h>
#include <wx/utils.h>

#include <string>

#include "language_wx.h"
#include "range_validator.h"

namespace {

enum Control : int {
  kFirmwareText = 1073,
  kMemoryText = 1074,
  kServerText = 1076,
  kStatusText = 1077,
  kBrightnessEdit = 1010,
  kDurationEdit = 1106,
};

void SetText(wxWindow *dlg, int id, const std::string &text) {
  // The texts come from the device: an "&" in them is no mnemonic.
  if (auto *t = dynamic_cast<wxStaticText *>(dlg->FindWindow(id))) t->SetLabelText(wxString::FromUTF8(text));
}

// The dialog runs modally on its own copy of the port while the engine lock
// is held; a lock that stays busy shows 40009 and no dialog.
template <class Dialog>
bool RunUnderEngineLock(wxWindow *parent, const EngineApi &engine, std::timed_mutex &engineLock,
                        const CPortAddress &port) {
  std::unique_lock<std::timed_mutex> held = LockEngineForDiagnostics(engineLock);
  if (!held.owns_lock()) return false;
  Dialog dlg(parent, engine, port);
  dlg.ShowModal();
  return true;
}

}  // namespace

CDiagnosticsDlg::CDiagnosticsDlg(wxWindow *parent, const EngineApi &engine, const CPortAddress &port)
    : m_port(port), engine_(engine) {
  language::LoadDialog(this, parent, 144);
  ShowTexts(texts_);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { OnRunTest(); }, language::kAffirmativeId);
}

bool CDiagnosticsDlg::Run(wxWindow *parent, const EngineApi &engine, std::timed_mutex &engineLock,
                          const CPortAddress &port) {
  return RunUnderEngineLock<CDiagnosticsDlg>(parent, engine, engineLock, port);
}

void CDiagnosticsDlg::OnRunTest() {
  // Each step is timed by the engine (about five seconds), so the wait on
  // this thread is bounded.
  wxBusyCursor wait;
  RunDiagnosticsSteps(engine_, m_port, [this](const DiagnosticsTexts &t) { ShowTexts(t); });
}

void CDiagnosticsDlg::ShowTexts(const DiagnosticsTexts &t) {
  texts_ = t;
  SetText(this, kFirmwareText, t.firmware);
  SetText(this, kMemoryText, t.memory);
  SetText(this, kServerText, t.server);
  SetText(this, kStatusText, t.status);
  Update();
}

// ---------------------------------------------------------------------------

CAlignmentDlg::CAlignmentDlg(wxWindow *parent, const EngineApi &engine, const CPortAddress &port)
    : m_port(port), engine_(engine) {
  language::LoadDialog(this, parent, 170);
  SetRangeValidator(this, kBrightnessEdit, &m_nBrightness, 10, 200);
  SetRangeValidator(this, kDurationEdit, &m_nDuration, 0, 30);
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent &e) {
    e.Skip();  // the values go into the fields
    CallAfter([this] {
      if (wxWindow *w = FindWindow(kBrightnessEdit)) w->SetFocus();
    });
  });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { OnStart(); }, language::kAffirmativeId);
  // While the recorder works the dialog stays: Cancel, the close box and
  // the escape key wait for the call to end.
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent &e) {
        if (!Busy()) e.Skip();
      },
      language::kEscapeId);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &e) {
    if (!Busy() || e.GetKeyCode() != WXK_ESCAPE) e.Skip();
  });
}

CAlignmentDlg::~CAlignmentDlg() {
  if (worker_.joinable()) worker_.join();
  if (busy_.exchange(false)) wxEndBusyCursor();
}

bool CAlignmentDlg::Run(wxWindow *parent, const EngineApi &engine, std::timed_mutex &engineLock,
                        const CPortAddress &port) {
  return RunUnderEngineLock<CAlignmentDlg>(parent, engine, engineLock, port);
}

bool CAlignmentDlg::OnStart() {
  if (Busy()) return false;
  if (!Validate() || !TransferDataFromWindow()) return false;
  const int ticks = AlignmentTimeoutTicks(m_nDuration);
  const std::string brightness = std::to_string(m_nBrightness), minutes = std::to_string(m_nDuration);
  SetBusy(true);
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, brightness, minutes, ticks] {
    const int answer = CallDiagnosticsTicks(engine_, m_port, kDiagOpPattern, brightness, minutes, ticks);
    // Queued to the window thread; the dialog cannot end before it ran.
    CallAfter([this, answer] { Finished(answer); });
  });
  return true;
}

void CAlignmentDlg::Finished(int answer) {
  if (worker_.joinable()) worker_.join();
  lastAnswer_ = answer;
  SetBusy(false);
}

void CAlignmentDlg::SetBusy(bool busy) {
  if (busy_.exchange(busy) == busy) return;
  if (busy)
    wxBeginBusyCursor();
  else
    wxEndBusyCursor();
  // Disabling the focused control leaves the dialog without a focus, and
  // then without its keys (Escape, Enter): the focus comes back afterwards.
  wxWindow *focus = FindFocus();
  if (busy) focusBefore_ = focus && (focus == this || IsDescendant(focus)) ? focus->GetId() : wxID_NONE;
  for (int id : {int(language::kAffirmativeId), int(language::kEscapeId), int(kBrightnessEdit), int(kDurationEdit)})
    if (wxWindow *w = FindWindow(id)) w->Enable(!busy);
  if (!busy) {
    wxWindow *back = focusBefore_ != wxID_NONE ? FindWindow(focusBefore_) : nullptr;
    if (!back) back = FindWindow(language::kAffirmativeId);
    if (back) back->SetFocus();
  }
}
