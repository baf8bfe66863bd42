/*
 * Runs the dialogs that administer BKL generators, edit one of them, set the driver's global
 * switches and show the smoothing state. A dialog loads its controls from a numbered template,
 * copies its members into them in OnInitDialog, and takes them back in OnOK once the input has
 * passed. Callers therefore set members before DoModal and read them after the affirmative answer.
 * Generators live in the spooler and are reached through CDriverInstall and CPrinterInfo, while
 * the switches live in ini profiles. Control lookups may give null, so handlers test them before
 * use.
 */
#include "settings_dialogs.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "driver_install.h"
#include "language_wx.h"
#include "library_folders.h"
#include "model_table.h"
#include "platform/message_service.h"
#include "platform/profile_store.h"
#include "sheet_values.h"
#include "system_utils.h"
#include "ui_hooks.h"

namespace {

// Language strings of these dialogs.
enum : unsigned {
  kNeedAdministrator = 40002,
  kNameTaken = 40033,
  kNoSuchFolder = 40040,
  kCannotWriteKey = 40052,
  // The strings from here to 45027 are section and key names of the ini profiles, not texts to
  // show. Changing one in the language library changes which entry is read and written.
  kKNInfoSectionId = 45002,
  kMinDiskFreeKey = 45008,
  kFreelanceKey = 45011,
  kSmoothingKey = 45014,
  kSmoothingOKKey = 45015,
  kSmoothingSection = 45016,
  kATMFixKey = 45027,
  kBrowseTitle = 57364,
  kNoteCaption = 103,
  kSmoothingNote = 57605,
  kFreelanceNote = 57608,
  kATMFixNote = 57609,
  kStatusOff = 57426,
  kStatusUnused = 57427,
  kStatusUsed = 57428,
  kStatusFailed = 57429,
};

std::string S(unsigned id) { return LoadResString(id); }
// The dialogs keep text as UTF-8 in std::string and convert only at the controls. FromUTF8 gives
// an empty string for bytes that are not valid UTF-8.
wxString W(const std::string &s) { return wxString::FromUTF8(s); }

// Null when the window has no control of this id or when it is of another class, as dynamic_cast
// also passes a null through.
template <class T>
T *Ctl(wxWindow *w, int id) {
  return dynamic_cast<T *>(w->FindWindow(id));
}

bool NeedsAdministrator() { return IsWindowsNT() && !IsAdministrator(); }

// Binds the affirmative button to a check that may keep the dialog open.
void OnAffirmative(wxDialog *d, std::function<bool()> check) {
  d->Bind(
      wxEVT_BUTTON,
      [d, check](wxCommandEvent &) {
        // The event is not skipped, so its handling ends here: a check that returns false leaves
        // the dialog open with the user's input intact.
        if (check()) d->EndModal(language::kAffirmativeId);
      },
      language::kAffirmativeId);
}

}  // namespace

// --- CBKLAdmin --------------------------------------------------------------------

namespace {
// An id has a meaning only together with its dialog: 1081 is the list here and the folder field in
// CBklDlg.
enum : int { kGeneratorList = 1081, kAddButton = 1082, kDeleteButton = 1083, kChangeButton = 1084 };
}

CBKLAdmin::CBKLAdmin(wxWindow *parent) : m_parent(parent) {}

bool CBKLAdmin::AllowedHere() const {
  if (!NeedsAdministrator()) return true;
  platform::ShowMessage(S(kNeedAdministrator), "");
  return false;
}

// May be called again on the same object: the rights are checked and the list refilled each time,
// but the template is loaded and the buttons bound only once. After a failed load m_built stays
// false, so the next call tries again.
bool CBKLAdmin::Create() {
  if (!AllowedHere()) return false;
  if (!m_built) {
    settingsui::PrepareWindows();
    m_built = language::LoadDialog(this, m_parent, 153);
    if (!m_built) return false;
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { OnAddbkl(); }, kAddButton);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { OnDelbkl(); }, kDeleteButton);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { OnModbkl(); }, kChangeButton);
  }
  return OnInitDialog();
}

// A refusal or a failed load looks to the caller like a box left by Escape.
int CBKLAdmin::DoModal() { return Create() ? ShowModal() : language::kEscapeId; }

bool CBKLAdmin::OnInitDialog() {
  UpdatePrinters();
  return true;
}

// Rebuilds the list from a new CPrinterInfo instead of editing rows, so it shows what the spooler
// holds after a change, whether that change worked or not. Selecting the first row gives Delete
// and Change a target; an earlier selection is not kept.
void CBKLAdmin::UpdatePrinters() {
  auto *list = Ctl<wxListBox>(this, kGeneratorList);
  if (!list) return;
  list->Clear();
  CPrinterInfo printers;
  for (int i = 0; i < printers.GetNumber(); ++i)
    if (CPrinterInfoStruct *p = printers.GetPrinterA(i); p && p->m_info && p->IsBKLPrinter())
      list->Append(W(p->m_info->printerName));
  if (!list->IsEmpty()) list->SetSelection(0);
}

void CBKLAdmin::OnAddbkl() {
  CBklDlg dlg(1, this);
  if (dlg.DoModal() != language::kAffirmativeId) return;
  // Installer failures show in the list, which lists what exists afterwards.
  CDriverInstall::install(1, dlg.m_strDriverName, dlg.m_nModelType, dlg.m_strDestination, "BKL:");
  // Comes after the installation because the printer has to exist before it can be made the
  // default.
  if (dlg.m_bMakeDefault) CDriverInstall::MakeDefaultPrinter(dlg.m_strDriverName);
  UpdatePrinters();
}

void CBKLAdmin::OnDelbkl() {
  auto *list = Ctl<wxListBox>(this, kGeneratorList);
  if (!list || list->GetSelection() == wxNOT_FOUND) return;
  CDriverInstall::uninstall(list->GetStringSelection().utf8_string());
  UpdatePrinters();
}

// Only the folder is changed here. The name and the current path go into the dialog before
// DoModal, since OnInitDialog copies them to the fields, and the name stays the key for writing
// the attribute back.
void CBKLAdmin::OnModbkl() {
  auto *list = Ctl<wxListBox>(this, kGeneratorList);
  if (!list || list->GetSelection() == wxNOT_FOUND) return;
  const std::string printer = list->GetStringSelection().utf8_string();
  CBklDlg dlg(0, this);
  dlg.m_strDriverName = printer;
  CDriverInstall::GetPrinterAttribute(printer, "BKLpath", dlg.m_strDestination);
  if (dlg.DoModal() != language::kAffirmativeId) return;
  if (!CDriverInstall::SetPrinterAttribute(printer, "BKLpath", dlg.m_strDestination))
    platform::ShowMessage(FormatText(S(kCannotWriteKey), {printer}), "", platform::kMbOk | platform::kMbIconError);
  UpdatePrinters();
}

// --- CBklDlg ----------------------------------------------------------------------

namespace {
enum : int { kModelList = 1000, kBrowseButton = 1065, kMakeDefault = 1079, kDriverName = 1080, kDestination = 1081 };
// Both ends are included, so OnInitDialog tries the types 3 to 14.
constexpr int kFirstGeneratorModel = 3, kLastGeneratorModel = 14;
}  // namespace

// When the template fails to load, the constructor returns early and leaves a dialog without
// children; DoModal recognises the failure by that.
CBklDlg::CBklDlg(int isNew, wxWindow *parent) : m_bNew(isNew) {
  settingsui::PrepareWindows();
  if (!language::LoadDialog(this, parent, 146)) return;
  OnAffirmative(this, [this] { return OnOK(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { OnBrowse(); }, kBrowseButton);
  if (auto *models = Ctl<wxChoice>(this, kModelList))
    models->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { OnSelchangeFrtype(); });
  if (m_bNew) {
    // With the error code the call does not throw. On failure the path is empty, and OnOK refuses
    // it until a folder is entered.
    std::error_code ec;
    m_strDestination = std::filesystem::temp_directory_path(ec).string();
  }
}

int CBklDlg::DoModal() {
  if (GetChildren().empty()) return language::kEscapeId;
  OnInitDialog();
  return ShowModal();
}

bool CBklDlg::OnInitDialog() {
  auto *models = Ctl<wxChoice>(this, kModelList);
  if (models) {
    models->Clear();
    for (int type = kFirstGeneratorModel; type <= kLastGeneratorModel; ++type)
      if (const RecorderModel *m = RecorderModelOf(type); m && m->listed) {
        // The row carries its type as client data because unlisted models are skipped and
        // positions drift from types: with 3 and 5 listed but not 4, type 5 is appended as the
        // second row.
        const int at = models->Append(W(m->displayName), wxUIntToPtr(unsigned(type)));
        if (type == m_nModelType) models->SetSelection(at);
      }
  }
  if (auto *dest = Ctl<wxTextCtrl>(this, kDestination)) dest->ChangeValue(W(m_strDestination));
  if (auto *name = Ctl<wxTextCtrl>(this, kDriverName)) name->ChangeValue(W(m_strDriverName));
  if (auto *def = Ctl<wxCheckBox>(this, kMakeDefault)) def->SetValue(m_bMakeDefault != 0);
  if (m_bNew) {
    // SetSelection sends no choice event, so the name for the preselected model has to be proposed
    // by a direct call.
    OnSelchangeFrtype();
  } else {
    // For an existing generator only the folder stays editable.
    for (int id : {kModelList, kDriverName, kMakeDefault})
      if (wxWindow *w = FindWindow(id)) w->Disable();
  }
  return true;
}

// Proposes a name for the chosen model, using CDriverInstall::exists to tell which names are
// taken. It replaces whatever stands in the name field, including a name typed by hand. For an
// existing generator it does nothing, since the name identifies the printer.
void CBklDlg::OnSelchangeFrtype() {
  if (!m_bNew) return;
  auto *models = Ctl<wxChoice>(this, kModelList);
  if (!models || models->GetSelection() == wxNOT_FOUND) return;
  m_nModelType = int(wxPtrToUInt(models->GetClientData(unsigned(models->GetSelection()))));
  const RecorderModel *m = RecorderModelOf(m_nModelType);
  if (!m) return;
  m_strDriverName =
      ProposeGeneratorName(m->displayName, [](const std::string &n) { return CDriverInstall::exists(n); });
  if (auto *name = Ctl<wxTextCtrl>(this, kDriverName)) name->ChangeValue(W(m_strDriverName));
}

// The picker starts from the folder now in the field, even if it was just typed. A choice goes to
// the field alone; m_strDestination follows only in OnOK.
void CBklDlg::OnBrowse() {
  auto *dest = Ctl<wxTextCtrl>(this, kDestination);
  CSelDir picker(S(kBrowseTitle), dest ? dest->GetValue().utf8_string() : m_strDestination, 0, nullptr, "any", 0,
                 nullptr, this);
  if (picker.DoModal() != wxID_OK) return;
  if (dest) dest->ChangeValue(W(picker.GetFolder()));
}

bool CBklDlg::OnOK() {
  // The checks work on local copies, so a refusal leaves the members as they were.
  std::string destination = m_strDestination, name = m_strDriverName;
  if (auto *dest = Ctl<wxTextCtrl>(this, kDestination)) destination = dest->GetValue().utf8_string();
  if (auto *edit = Ctl<wxTextCtrl>(this, kDriverName)) name = edit->GetValue().utf8_string();
  int model = m_nModelType;
  if (auto *models = Ctl<wxChoice>(this, kModelList); models && models->GetSelection() != wxNOT_FOUND)
    model = int(wxPtrToUInt(models->GetClientData(unsigned(models->GetSelection()))));
  if (NeedsAdministrator()) {
    platform::ShowMessage(S(kNeedAdministrator), "");
    return false;
  }
  // Asked for new generators only, as the name of an existing one is naturally taken.
  if (m_bNew && CDriverInstall::exists(name)) {
    platform::ShowMessage(S(kNameTaken), "");
    return false;
  }
  // One trailing separator goes; the root folder keeps its own.
  if (destination.size() > 1 && destination.back() == '/') destination.pop_back();
  // With the error code, a path that cannot be examined counts as no folder instead of throwing.
  std::error_code ec;
  if (destination.empty() || !std::filesystem::is_directory(destination, ec)) {
    platform::ShowMessage(S(kNoSuchFolder), "");
    return false;
  }
  m_strDestination = destination;
  m_strDriverName = name;
  m_nModelType = model;
  if (auto *def = Ctl<wxCheckBox>(this, kMakeDefault)) m_bMakeDefault = def->GetValue();
  return true;
}

// --- CDriverConfigDlg -------------------------------------------------------------

namespace {
enum : int { kMinDiskFree = 1067, kSmoothing = 1091, kATMFix = 1092, kFreelance = 1103, kStatusButton = 1108 };
}

CDriverConfigDlg::CDriverConfigDlg(wxWindow *parent) {
  settingsui::PrepareWindows();
  if (!language::LoadDialog(this, parent, 105)) return;
  OnAffirmative(this, [this] { return OnOK(); });
  Bind(
      wxEVT_CHECKBOX, [this](wxCommandEvent &) { OnSmoothing(); }, kSmoothing);
  Bind(
      wxEVT_CHECKBOX, [this](wxCommandEvent &) { OnAtmfix(); }, kATMFix);
  Bind(
      wxEVT_CHECKBOX, [this](wxCommandEvent &) { OnFreelanceKludge(); }, kFreelance);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { OnFctStatus(); }, kStatusButton);
}

int CDriverConfigDlg::DoModal() {
  if (GetChildren().empty()) return language::kEscapeId;
  OnInitDialog();
  return ShowModal();
}

bool CDriverConfigDlg::OnInitDialog() {
  const std::string ini = platform::WinIniPath(), section = S(kKNInfoSectionId);
  m_nMinDiskFree = platform::ProfileInt(ini, section, S(kMinDiskFreeKey), 1);
  m_bFreelance = platform::ProfileInt(ini, section, S(kFreelanceKey), 0);
  m_bSmoothing = platform::ProfileInt(ini, section, S(kSmoothingKey), 1);
  m_bATMFix = platform::ProfileInt(ini, section, S(kATMFixKey), 1);
  // OnOK compares with these values to find a switch that has been turned on in this session.
  m_bSmoothingBefore = m_bSmoothing;
  m_bATMFixBefore = m_bATMFix;
  if (auto *e = Ctl<wxTextCtrl>(this, kMinDiskFree)) e->ChangeValue(wxString::Format("%d", m_nMinDiskFree));
  if (auto *c = Ctl<wxCheckBox>(this, kFreelance)) c->SetValue(m_bFreelance != 0);
  if (auto *c = Ctl<wxCheckBox>(this, kSmoothing)) c->SetValue(m_bSmoothing != 0);
  if (auto *c = Ctl<wxCheckBox>(this, kATMFix)) c->SetValue(m_bATMFix != 0);
  return true;
}

// Shows the note only when the box has just been ticked; the event arrives after the box has
// changed, so unticking stays silent.
void CDriverConfigDlg::Note(int checkId, unsigned textId) {
  auto *box = Ctl<wxCheckBox>(this, checkId);
  if (box && box->GetValue()) platform::ShowMessage(S(textId), S(kNoteCaption));
}

void CDriverConfigDlg::OnSmoothing() { Note(kSmoothing, kSmoothingNote); }
void CDriverConfigDlg::OnAtmfix() { Note(kATMFix, kATMFixNote); }
void CDriverConfigDlg::OnFreelanceKludge() { Note(kFreelance, kFreelanceNote); }

void CDriverConfigDlg::OnFctStatus() {
  auto *box = Ctl<wxCheckBox>(this, kSmoothing);
  // Passes the box as it stands on screen, so the status reflects a tick that has not been saved
  // yet.
  CSmoothingStatusDlg status(box ? box->GetValue() : m_bSmoothing, this);
  status.DoModal();
}

bool CDriverConfigDlg::OnOK() {
  auto *edit = Ctl<wxTextCtrl>(this, kMinDiskFree);
  long minFree = 0;
  // Checked before any member or profile changes. 0 and 500 pass, while -1, 501 and text that is
  // no number are refused.
  if (edit && (!edit->GetValue().ToLong(&minFree) || minFree < 0 || minFree > 500))
    return settingsui::RefuseRange(edit, 0, 500, true);
  m_nMinDiskFree = int(minFree);
  if (auto *c = Ctl<wxCheckBox>(this, kFreelance)) m_bFreelance = c->GetValue();
  if (auto *c = Ctl<wxCheckBox>(this, kSmoothing)) m_bSmoothing = c->GetValue();
  if (auto *c = Ctl<wxCheckBox>(this, kATMFix)) m_bATMFix = c->GetValue();
  // Only a change from off to on counts: 0 to 1 for either switch resets the recorded state and
  // calls the daemon loader, while 1 to 1 or 1 to 0 does neither. StatusText reads the \"0\"
  // written here as unused.
  if ((m_bSmoothing && !m_bSmoothingBefore) || (m_bATMFix && !m_bATMFixBefore)) {
    platform::ProfileWrite(WKGetWinCorvdINI(), S(kSmoothingSection), S(kSmoothingOKKey), "0");
    WKLoadKNDaemon();
  }
  const std::string ini = platform::WinIniPath(), section = S(kKNInfoSectionId);
  for (auto [key, value] : {std::pair{kMinDiskFreeKey, m_nMinDiskFree}, std::pair{kFreelanceKey, m_bFreelance},
                            std::pair{kSmoothingKey, m_bSmoothing}, std::pair{kATMFixKey, m_bATMFix}})
    platform::ProfileWrite(ini, section, S(key), FormatText("%d", {(long long)value}));
  return true;
}

// --- CSmoothingStatusDlg ----------------------------------------------------------

CSmoothingStatusDlg::CSmoothingStatusDlg(int smoothing, wxWindow *parent) : m_bSmoothing(smoothing) {
  settingsui::PrepareWindows();
  language::LoadDialog(this, parent, 174);
}

// A recorded failure (2) is reported even with smoothing off, and an unknown state gives no text.
// Only for 0 and 1 does the switch matter: state 1 reads as used with smoothing on, but as off
// without it.
std::string CSmoothingStatusDlg::StatusText() const {
  const int state = platform::ProfileInt(WKGetWinCorvdINI(), S(kSmoothingSection), S(kSmoothingOKKey), 0);
  if (state == 2) return S(kStatusFailed);
  if (state != 0 && state != 1) return "";
  if (!m_bSmoothing) return S(kStatusOff);
  return S(state == 0 ? kStatusUnused : kStatusUsed);
}

bool CSmoothingStatusDlg::OnInitDialog() {
  if (auto *text = Ctl<wxStaticText>(this, 1109)) text->SetLabel(W(StatusText()));
  return true;
}

int CSmoothingStatusDlg::DoModal() {
  if (GetChildren().empty()) return language::kEscapeId;
  OnInitDialog();
  return ShowModal();
}

// --- CSelDir ----------------------------------------------------------------------

CSelDir::CSelDir(const std::string &title, const std::string &folder, int, const char *, const char *, unsigned long,
                 const char *, wxWindow *parent)
    : m_strFolder(folder), m_strTitle(title), m_parent(parent) {}

int CSelDir::DoModal() {
  settingsui::PrepareWindows();
  // ChooseFolder works on a copy, so a cancelled picker still holds the folder it started with.
  std::string folder = m_strFolder;
  if (!settingsui::ChooseFolder(m_parent, m_strTitle, folder)) return wxID_CANCEL;
  m_strFolder = folder;
  return wxID_OK;
}
