// The queue dialogs and their commands (see the header).
#include "queue_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <memory>

#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "interface_download.h"
#include "language_wx.h"
#include "library_folders.h"
#include "model_table.h"
#include "platform/message_service.h"
#include "queue_doc.h"
#include "queue_list.h"
#include "settings_dialogs.h"
#include "system_utils.h"
#include "wincorvd_app.h"

namespace {

// Language strings of these dialogs.
enum : unsigned {
  kMsgAspiLibraryMissing = 40012,
  kMsgNoRecorderFound = 40013,
  kMsgNameRequired = 40015,
  kMsgStopQueuesFirst = 40016,
  kMsgNameTaken = 40033,
  kStrDropBoxTitle = 57411,
};

// Controls of template 130.
enum : int {
  kModelList = 1000,
  kPortTypeList = 1002,
  kDetectButton = 1003,
  kMethodList = 1005,
  kFoundList = 1006,
  kNameEdit = 1055,
  kMakeDefaultBox = 1079,
};
// Of 173 and 142.
enum : int { kPortText = 1106, kChangeButton = 1107 };
enum : int {
  kDropBoxEdit = 1064,
  kBrowseButton = 1065,
  kLoggingBox = 1084,
  kDeleteLogButton = 1085,
  kShowLogButton = 1086
};

// The models a queue may be made for; model types 0-2 are the old recorders.
constexpr int kFirstQueueModel = 3, kLastQueueModel = 14;

// The detection methods of each port type: the first string and how many
// (item data 0, 1, ... in that order).
struct MethodStrings {
  // The string ids of a type run on without gaps from here, as FillMethods adds the item number:
  // type 3 with item 2 loads 57391 + 2 = 57393.
  unsigned first;
  int count;
};
// Indexed by QueuePortType, so the rows must follow its values 0 to 4; FillMethods checks the
// range before it reads a row.
constexpr MethodStrings kMethods[] = {
    {57379, 6},  // standard parallel port: autodetect, P1-P5
    {57385, 6},  // Corvad port: autodetect, KNP1-KNP5
    {57397, 1},  // SCSI (NT): autodetect
    {57391, 6},  // Corvad II/IV: autodetect, P1-P3, COM1, COM2
    {57397, 1},  // SCSI (9x): autodetect
};

// The port types offered, with their names.
struct PortTypeEntry {
  int type;
  unsigned name;
};
// OnInitDialog selects in this table and the next by position, not by type. A row added, removed
// or moved needs the positions there changed as well.
constexpr PortTypeEntry kPortTypesNt[] = {
    {kPortTypeStandardParallel, 38023}, {kPortTypeCorvad, 38024}, {kPortTypeScsiNt, 38025}};
constexpr PortTypeEntry kPortTypesOther[] = {{kPortTypeStandardParallel, 38023},
                                             {kPortTypeCorvad, 38024},
                                             {kPortTypeCorvadII, 38026},
                                             {kPortTypeScsiAspi, 38025}};

wxString W(const std::string &s) { return wxString::FromUTF8(s); }

// Null when the dialog has no such control or it is of another class, so each caller tests the
// result.
template <class T>
T *Ctl(const wxWindow *w, int id) {
  return dynamic_cast<T *>(w->FindWindow(id));
}

// The handler does not call Skip, so the click ends here and the action alone decides whether the
// dialog closes.
void BindButton(wxDialog *d, int id, std::function<void()> action) {
  d->Bind(
      wxEVT_BUTTON, [action](wxCommandEvent &) { action(); }, id);
}

void Refuse(unsigned id) { platform::ShowMessage(LoadAppString(id), LoadAppString(kStrProgramTitle)); }

}  // namespace

// The reference is to one static object, so a hook assigned through it serves all later
// detections. The default hook answers nothing: the probe goes on whatever the download gave.
InterfaceDownloadHook &QuietInterfaceDownload() {
  static InterfaceDownloadHook hook = [](QueueHost &host, uint16_t portId) { host.DownloadInterface(portId, 1); };
  return hook;
}

// --- CQueueDlg --------------------------------------------------------------------

CQueueDlg::CQueueDlg(QueueHost &app, int modify, wxWindow *parent)
    : m_app(app), m_bModify(modify), m_lock(app.EngineLock, std::defer_lock) {
  // DoModal takes a dialog without children for one whose template did not load, and answers as if
  // it were cancelled.
  if (!language::LoadDialog(this, parent, 130)) return;
  // OK's checks may keep the dialog open.
  BindButton(this, language::kAffirmativeId, [this] {
    if (OnOK()) EndModal(language::kAffirmativeId);
  });
  BindButton(this, kDetectButton, [this] { OnDetect(); });
  if (auto *types = Ctl<wxChoice>(this, kPortTypeList))
    types->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { OnSelchangePortType(); });
  if (auto *models = Ctl<wxChoice>(this, kModelList))
    models->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { OnSelchangeModel(); });
  if (auto *found = Ctl<wxListBox>(this, kFoundList))
    found->Bind(wxEVT_LISTBOX, [this](wxCommandEvent &) { OnSelchangeFound(); });
  // Room for a found recorder's name from the start, so that a detection
  // does not widen the dialog: once on the screen (where controls measure
  // true) the dialog is fitted to a name of the usual length, a SCSI
  // recorder's place and the 28 characters of its inquiry text.
  auto sized = std::make_shared<bool>(false);
  // The handler holds a share of the flag, which thus outlives the constructor. It is set before
  // the fitting, so that the work is done once even if further idle events arrive.
  Bind(wxEVT_IDLE, [this, sized](wxIdleEvent &e) {
    e.Skip();
    auto *found = Ctl<wxListBox>(this, kFoundList);
    if (*sized || !found || !IsShownOnScreen()) return;
    *sized = true;
    const wxString sample = W(CPortAddress(0, 0, 0, "KESTREL CORVAD FILM RECORDER").m_strName);
    const int at = found->Append(sample);
    language::FitToTexts(this);
    // The sample was put after the rows already listed and leaves by its own index, so those rows
    // still match m_found.
    found->Delete(unsigned(at));
  });
}

// The lock is tried, never waited for, as waiting would freeze the window while a queue runs. It
// is a member and outlasts this call, so a second run of the same dialog finds it already owned
// and must not try it again.
int CQueueDlg::DoModal() {
  // A queue that runs holds the engine: the probes would disturb it.
  if (!m_lock.owns_lock() && !m_lock.try_lock()) {
    platform::ShowMessage(LoadAppString(kMsgStopQueuesFirst), "");
    return 0;
  }
  if (GetChildren().empty()) return language::kEscapeId;
  OnInitDialog();
  return ShowModal();
}

// The lists keep a number in the client data pointer of each item. The answer is that number, or
// -1 when the control is absent or nothing is selected.
int CQueueDlg::SelectedData(int id) const {
  auto *list = Ctl<wxChoice>(this, id);
  if (!list || list->GetSelection() == wxNOT_FOUND) return -1;
  return int(wxPtrToUInt(list->GetClientData(unsigned(list->GetSelection()))));
}

void CQueueDlg::EnableOK(bool on) {
  if (wxWindow *ok = FindWindow(language::kAffirmativeId)) ok->Enable(on);
}

// Fills the controls from the public members, which the caller must have set before. The port type
// list has to be ready before FillMethods reads its selection.
void CQueueDlg::OnInitDialog() {
  const bool nt = IsWindowsNT();
  if (auto *types = Ctl<wxChoice>(this, kPortTypeList)) {
    types->Clear();
    if (nt) {
      for (const PortTypeEntry &e : kPortTypesNt)
        types->Append(W(LoadAppString(e.name)), wxUIntToPtr(unsigned(e.type)));
    } else {
      for (const PortTypeEntry &e : kPortTypesOther)
        types->Append(W(LoadAppString(e.name)), wxUIntToPtr(unsigned(e.type)));
    }
    // SCSI unless an existing queue's port is of another kind.
    int at = nt ? 2 : 3;
    // These are positions in the list, not port types: outside NT a link port is at position 2
    // although its type is 3. Under NT the list has no link entry, and such a port stays on SCSI.
    if (m_bModify) {
      if (m_port.IsStandardParallel())
        at = 0;
      else if (m_port.IsInterfaceCard())
        at = 1;
      else if (!nt && m_port.IsLink())
        at = 2;
    }
    types->SetSelection(at);
  }
  // A "b" row is shown as the listed row above it.  An existing queue keeps
  // its own model type: the list is disabled then, and moving the queue to
  // another port must not change the recorder its printer is made for.
  int shown = m_nModelType;
  if (const RecorderModel *m = RecorderModelOf(shown); m && !m->listed) --shown;
  // For a new queue the member follows the row shown, so that ProposeName and the list speak of
  // the same model.
  if (!m_bModify) m_nModelType = shown;
  if (auto *models = Ctl<wxChoice>(this, kModelList)) {
    models->Clear();
    for (int type = kFirstQueueModel; type <= kLastQueueModel; ++type)
      if (const RecorderModel *m = RecorderModelOf(type); m && m->listed) {
        // The item carries its type because unlisted models leave gaps: were type 5 unlisted, type
        // 6 would sit at position 2.
        const int at = models->Append(W(m->displayName), wxUIntToPtr(unsigned(type)));
        if (type == shown) models->SetSelection(at);
      }
  }
  EnableOK(false);
  m_found.clear();
  if (auto *found = Ctl<wxListBox>(this, kFoundList)) {
    found->Clear();
    // A name from the caller means that m_port is a port to keep: it becomes the one found row,
    // and OK works without a detection. The test must come before ProposeName, which gives a new
    // queue a name too.
    if (!m_strName.empty()) {
      m_found.push_back(m_port);
      found->Append(W(m_port.m_strName), wxUIntToPtr(0u));
      found->SetSelection(0);
      EnableOK(true);
    }
  }
  if (m_bModify)
    for (int id : {kNameEdit, kModelList, kMakeDefaultBox})
      if (wxWindow *w = FindWindow(id)) w->Disable();
  if (auto *name = Ctl<wxTextCtrl>(this, kNameEdit)) name->ChangeValue(W(m_strName));
  if (auto *box = Ctl<wxCheckBox>(this, kMakeDefaultBox)) box->SetValue(m_bMakeDefault);
  ProposeName();
  // Selecting an item from code sends no wxEVT_CHOICE, so the methods of the initial port type are
  // filled in here.
  FillMethods();
}

// Tries the model's display name, then the same name with 2, 3 and so on: with "X" and "X 2"
// taken, "X 3" is proposed. The search ends at 100 without testing that last name, which OnOK
// checks again. The proposal replaces whatever the name field held.
void CQueueDlg::ProposeName() {
  if (m_bModify) return;
  const RecorderModel *m = RecorderModelOf(m_nModelType);
  if (!m) return;
  std::string name = m->displayName;
  for (int n = 2; n <= 100 && CDriverInstall::exists(name); ++n)
    name = std::string(m->displayName) + " " + std::to_string(n);
  m_strName = name;
  if (auto *edit = Ctl<wxTextCtrl>(this, kNameEdit)) edit->ChangeValue(W(m_strName));
}

void CQueueDlg::FillMethods() {
  auto *methods = Ctl<wxChoice>(this, kMethodList);
  if (!methods) return;
  methods->Clear();
  const int type = SelectedData(kPortTypeList);
  // Without a selected type the list stays empty, and OnDetect falls back to method 0.
  if (type < 0 || type >= int(std::size(kMethods))) return;
  for (int i = 0; i < kMethods[type].count; ++i)
    methods->Append(W(LoadAppString(kMethods[type].first + unsigned(i))), wxUIntToPtr(unsigned(i)));
  methods->SetSelection(0);
}

void CQueueDlg::OnSelchangePortType() { FillMethods(); }

void CQueueDlg::OnSelchangeModel() {
  const int model = SelectedData(kModelList);
  if (model < 0) return;
  m_nModelType = model;
  ProposeName();
}

// The earlier result is dropped first: OK is disabled and m_port reset, and both come back only
// through a found recorder. When a queue is being moved, CQueuePortDlg still has its own copy of
// the old port, so a fruitless search followed by Cancel loses nothing.
void CQueueDlg::OnDetect() {
  EnableOK(false);
  const int type = SelectedData(kPortTypeList);
  const int method = std::max(0, SelectedData(kMethodList));
  m_port.Reset();
  m_found.clear();
  {
    // The busy cursor lasts to the end of this block, so it is gone before FillFoundList shows its
    // message.
    wxBusyCursor wait;
    const EngineApi &engine = m_app.engine;
    // The engine's entries may be null. Without all three the direct ports are not probed, and the
    // search ends as one that found nothing; the SCSI searches do not depend on them.
    const bool canProbe = engine.setTimeout && engine.setAbortState && engine.getCorvadCapa;
    const bool iuo = m_app.commandLineMode == 2;
    switch (type) {
      case kPortTypeScsiNt:
        CheckForOldAdaptecDriver();
        DetectNtScsi(&m_found);
        break;
      case kPortTypeScsiAspi:
        // FillFoundList still runs after this message, so an empty result brings up the second one
        // about no recorder.
        if (DetectAspiScsi(&m_found) == kMsgAspiMissing)
          platform::ShowMessage(LoadAppString(kMsgAspiLibraryMissing), LoadAppString(kStrProgramTitle));
        break;
      case kPortTypeCorvadII:
        if (canProbe)
          ProbeDirectPorts(engine, kPortCorvadII, method, iuo, &m_found, [this](const DirectPort &port) {
            if (const InterfaceDownloadHook &download = QuietInterfaceDownload()) download(m_app, port.id);
          });
        break;
      case kPortTypeStandardParallel:
      case kPortTypeCorvad:
        // The list's own type value is passed on as the kind of port, so 0 and 1 must mean the
        // same to ProbeDirectPorts.
        if (canProbe) ProbeDirectPorts(engine, type, method, iuo, &m_found);
        break;
      default: break;
    }
  }
  FillFoundList();
}

// Each row carries its index in m_found, which OnSelchangeFound uses to get the port back. With
// nothing found, OK stays disabled as OnDetect left it.
void CQueueDlg::FillFoundList() {
  auto *list = Ctl<wxListBox>(this, kFoundList);
  if (list) {
    list->Clear();
    for (size_t i = 0; i < m_found.size(); ++i) list->Append(W(m_found[i].m_strName), wxUIntToPtr(unsigned(i)));
  }
  if (m_found.empty()) {
    platform::ShowMessage(LoadAppString(kMsgNoRecorderFound), "");
    return;
  }
  if (list) list->SetSelection(0);
  // Selecting the row from code sends no event, so the port is taken and OK enabled here rather
  // than by OnSelchangeFound.
  m_port = m_found.front();
  EnableOK(true);
}

void CQueueDlg::OnSelchangeFound() {
  auto *list = Ctl<wxListBox>(this, kFoundList);
  const int at = list ? list->GetSelection() : wxNOT_FOUND;
  if (m_found.empty() || at == wxNOT_FOUND) {
    EnableOK(false);
    return;
  }
  const size_t index = wxPtrToUInt(list->GetClientData(unsigned(at)));
  if (index < m_found.size()) m_port = m_found[index];
  EnableOK(true);
}

bool CQueueDlg::OnOK() {
  // Nothing found, nothing chosen: the button is disabled then.
  if (m_found.empty()) return false;
  std::string name = m_strName;
  if (auto *edit = Ctl<wxTextCtrl>(this, kNameEdit)) name = edit->GetValue().utf8_string();
  const int model = SelectedData(kModelList);
  if (IsWindowsNT() && !IsAdministrator()) {
    Refuse(kMsgNeedAdministrator);
    return false;
  }
  if (name.empty()) {
    Refuse(kMsgNameRequired);
    return false;
  }
  // Only a new queue is tested: an existing one keeps its name, which must not count as taken by
  // itself.
  if (!m_bModify && CDriverInstall::exists(name)) {
    Refuse(kMsgNameTaken);
    return false;
  }
  // Written only after every check has passed, so a refused OK leaves the name and the
  // default-printer choice as they were.
  m_strName = name;
  // An existing queue with an unlisted model shows the row above it: were type 8 unlisted, the
  // list would say 7. Taking the selection would turn 8 into 7, so the member is left alone.
  if (model >= 0 && !m_bModify) m_nModelType = model;
  if (auto *box = Ctl<wxCheckBox>(this, kMakeDefaultBox)) m_bMakeDefault = box->GetValue();
  return true;
}

// --- CQueuePortDlg ----------------------------------------------------------------

CQueuePortDlg::CQueuePortDlg(QueueHost &app, wxWindow *parent) : m_app(app) {
  if (!language::LoadDialog(this, parent, 173)) return;
  BindButton(this, kChangeButton, [this] { OnChange(); });
  // "Exit" answers whether anything changed.
  BindButton(this, language::kAffirmativeId,
             [this] { EndModal(m_bChanged ? language::kAffirmativeId : language::kEscapeId); });
}

int CQueuePortDlg::DoModal() {
  if (GetChildren().empty()) return language::kEscapeId;
  m_bChanged = false;
  if (auto *text = Ctl<wxStaticText>(this, kPortText)) text->SetLabel(W(m_port.m_strName));
  return ShowModal();
}

// Works on copies and takes them back only after OK; the 0 that CQueueDlg answers while a queue
// runs counts as no change too. The engine lock goes with the inner dialog when this method
// returns.
void CQueuePortDlg::OnChange() {
  CQueueDlg dlg(m_app, 1, this);
  dlg.m_port = m_port;
  dlg.m_nModelType = m_nModelType;
  dlg.m_strName = m_strName;
  if (dlg.DoModal() != language::kAffirmativeId) return;
  m_port = dlg.m_port;
  m_nModelType = dlg.m_nModelType;
  m_strName = dlg.m_strName;
  // OK counts as a change even when the same port was chosen again.
  m_bChanged = true;
  if (auto *text = Ctl<wxStaticText>(this, kPortText)) text->SetLabel(W(m_port.m_strName));
}

// --- CQueueConfigDlg --------------------------------------------------------------

CQueueConfigDlg::CQueueConfigDlg(wxWindow *parent) {
  if (!language::LoadDialog(this, parent, 142)) return;
  // The members take the controls' values only here, so closing the dialog in another way leaves
  // them as the caller set them.
  BindButton(this, language::kAffirmativeId, [this] {
    if (auto *edit = Ctl<wxTextCtrl>(this, kDropBoxEdit)) m_strDropBox = edit->GetValue().utf8_string();
    if (auto *box = Ctl<wxCheckBox>(this, kLoggingBox)) m_bLogging = box->GetValue();
    EndModal(language::kAffirmativeId);
  });
  BindButton(this, kBrowseButton, [this] { OnBrowse(); });
  BindButton(this, kDeleteLogButton, [this] { OnDeleteLog(); });
  BindButton(this, kShowLogButton, [this] { OnShowLog(); });
}

int CQueueConfigDlg::DoModal() {
  if (GetChildren().empty()) return language::kEscapeId;
  if (auto *edit = Ctl<wxTextCtrl>(this, kDropBoxEdit)) edit->ChangeValue(W(m_strDropBox));
  if (auto *box = Ctl<wxCheckBox>(this, kLoggingBox)) box->SetValue(m_bLogging);
  return ShowModal();
}

void CQueueConfigDlg::OnBrowse() {
  auto *edit = Ctl<wxTextCtrl>(this, kDropBoxEdit);
  CSelDir picker(LoadAppString(kStrDropBoxTitle), edit ? edit->GetValue().utf8_string() : m_strDropBox, 1, nullptr,
                 "any", 0, nullptr, this);
  // CSelDir answers with the wx id, unlike the dialogs of this file. The folder goes into the
  // field only; m_strDropBox waits for OK.
  if (picker.DoModal() != wxID_OK) return;
  if (edit) edit->ChangeValue(W(picker.GetFolder()));
}

// The file goes at once, not with OK, so cancelling the dialog does not bring it back. A file that
// is already absent passes without a message, as the result of unlink is not looked at.
void CQueueConfigDlg::OnDeleteLog() {
  if (!m_strLogPath.empty()) unlink(m_strLogPath.c_str());
}

std::vector<std::string> &LogViewerPrograms() {
  static std::vector<std::string> programs = {
      "/usr/bin/xdg-open", "/usr/bin/gnome-text-editor",
      "/usr/bin/gedit",    "/usr/bin/mousepad",
      "/usr/bin/pluma",    "/usr/bin/xed",
      "/usr/bin/kate",     "/usr/bin/featherpad",
      "/usr/bin/leafpad",  "/usr/bin/xedit",
  };
  return programs;
}

void CQueueConfigDlg::OnShowLog() {
  // No log file: an editor would open an empty one under its name, and
  // saving that would make a log the queue never wrote.
  struct stat st;
  // An empty path fails in stat as well and gets the message; so does a directory or anything else
  // that is not a regular file.
  if (stat(m_strLogPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    platform::ShowMessage(FormatText(LoadAppString(m_bLogging ? kMsgNoLogYet : kMsgNoLogLoggingOff), {m_strLogPath}),
                          LoadAppString(kStrProgramTitle), platform::kMbOk | platform::kMbIconInformation);
    return;
  }
  // The path is one argument of the viewer, whatever characters it holds.
  OpenForUser(m_strLogPath, LogViewerPrograms());
}

// --- Commands ---------------------------------------------------------------------

CWinCorvdDoc *NewQueueCommand(CWinCorvdApp &app, wxWindow *parent) {
  // Owned here until AddQueue takes it, so each early return frees the unfinished queue.
  auto doc = std::make_unique<CWinCorvdDoc>(app);
  // The dialog lives to the end of the function, and with it the engine lock: it is still held
  // while the queue is created and added.
  CQueueDlg dlg(app, 0, parent);
  dlg.m_port = doc->m_port;
  dlg.m_nModelType = doc->m_nModelType;
  dlg.m_strName = doc->m_strName;
  if (dlg.DoModal() != language::kAffirmativeId) return nullptr;
  const auto printer = dlg.m_bMakeDefault ? CWinCorvdDoc::Printer::kInstallAsDefault : CWinCorvdDoc::Printer::kInstall;
  if (!doc->CreateQueue(dlg.m_port, dlg.m_nModelType, dlg.m_strName, printer)) return nullptr;
  // Taken before the move, which leaves doc empty.
  CWinCorvdDoc *made = doc.get();
  app.AddQueue(std::move(doc));
  return made;
}

void QueueConfigurationCommand(CWinCorvdDoc &doc, wxWindow *parent) {
  CQueueConfigDlg dlg(parent);
  dlg.m_strDropBox = doc.m_strDropBox;
  dlg.m_bLogging = doc.m_bLogging != 0;
  dlg.m_strLogPath = doc.LogPath();
  // Without OK the queue's configuration is untouched, though a log deleted from the dialog stays
  // deleted.
  if (dlg.DoModal() != language::kAffirmativeId) return;
  doc.TakeConfiguration(dlg.m_strDropBox, dlg.m_bLogging);
}

// CQueuePortDlg answers affirmatively only after an accepted change, so TakePort is not called for
// a mere look at the port. The inner queue dialog has gone by then, so its engine lock is no
// longer held during TakePort, unlike in NewQueueCommand.
void QueuePortCommand(CWinCorvdDoc &doc, wxWindow *parent) {
  CQueuePortDlg dlg(doc.App(), parent);
  dlg.m_port = doc.m_port;
  dlg.m_nModelType = doc.m_nModelType;
  dlg.m_strName = doc.m_strName;
  if (dlg.DoModal() != language::kAffirmativeId) return;
  doc.TakePort(dlg.m_port, dlg.m_nModelType, dlg.m_strName);
}
