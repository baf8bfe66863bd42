#include "main_frame.h"

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "app_strings.h"
#include "app_utils.h"
#include "diagnostics_dlg.h"
#include "language_wx.h"
#include "platform/message_service.h"
#include "queue_defaults.h"
#include "queue_dialogs.h"
#include "queue_doc.h"
#include "queue_view.h"
#include "registry_routines.h"
#include "shell_seams.h"
#include "system_utils.h"
#include "wincorvd_app.h"

namespace {

wxString Wx(const std::string &s) { return wxString::FromUTF8(s); }
int Id(unsigned command) { return language::WindowIdOfCommand(command); }

enum Command : unsigned {
  kDeleteQueue = 32772,
  kAdd = 32773,
  kStopQueue = 32784,
  kStartQueue = 32820,
  kMoveToTop = 32824,
  kQueueConfiguration = 32826,
  kGeneralConfig = 32827,
  kCommunicationTest = 32828,
  kQueuePort = 32829,
  kPreview = 32831,
  kHomePage = 32833,
  kBklGenerators = 32832,
  kScannerHelper = 32834,
  kTechnicalInfo = 32836,
  kAlignmentPattern = 32837,
  kDelete = 57635,
  kPaste = 57637,
  kSelectAll = 57642,
  kNewQueue = 57600,
  kAbout = 57664,
  kDriverConfig = 57686,
  kExit = 57665,
};

}  // namespace

CWCChildFrame::CWCChildFrame(wxMDIParentFrame *parent, CWinCorvdDoc &doc)
    : wxMDIChildFrame(parent, wxID_ANY, Wx(doc.m_strName)), doc_(doc) {
  if (wxMenuBar *bar = language::LoadMenuBar(129)) SetMenuBar(bar);
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  view_ = new CWinCorvdView(this, doc_);
  auto *status = new wxStatusBar(this, wxID_ANY);
  const int widths[2] = {-1, 30};
  status->SetFieldsCount(2, widths);
  view_->SetStatusBar(status);
  sizer->Add(view_, 1, wxEXPAND);
  sizer->Add(status, 0, wxEXPAND);
  SetSizer(sizer);
  BindCommands();
  Bind(wxEVT_CLOSE_WINDOW, &CWCChildFrame::OnClose, this);
  doc_.SetTitle();
  doc_.UpdatePendingCopies();
}

void CWCChildFrame::BindCommands() {
  auto on = [this](unsigned command, auto action) {
    Bind(
        wxEVT_MENU, [action](wxCommandEvent &) { action(); }, Id(command));
  };
  on(kDelete, [this] { view_->OnDelete(); });
  on(kSelectAll, [this] { view_->OnSelectAll(); });
  on(kMoveToTop, [this] { view_->OnMoveToTop(); });
  on(kPreview, [this] { view_->OnPreview(); });
  on(kPaste, [this] { view_->OnPaste(); });
  on(kAdd, [this] { view_->OnAdd(); });
  on(kStartQueue, [this] { doc_.StartCommand(); });
  on(kStopQueue, [this] { doc_.StopCommand(); });
  on(kCommunicationTest, [this] {
    QueueHost &app = doc_.App();
    CDiagnosticsDlg::Run(this, app.engine, app.EngineLock, doc_.m_port);
  });
  on(kAlignmentPattern, [this] {
    QueueHost &app = doc_.App();
    const CPortAddress port = doc_.m_port;  // the dialog works on a copy
    CAlignmentDlg::Run(this, app.engine, app.EngineLock, port);
  });
  for (const QueueDefaultsCommand &c : QueueDefaultsCommands())
    on(c.command, [this, c] {
      auto sheet = [this, c](CSettings &edited, const CSettings &factory, int option, const std::string &title) {
        return Seams().settingsSheet && Seams().settingsSheet(this, edited, factory, option, c.fileType, title);
      };
      EditQueueDefaults(doc_, c.fileType, LoadAppString(c.title), sheet);
    });
  on(kQueueConfiguration, [this] { QueueConfigurationCommand(doc_, this); });
  on(kQueuePort, [this] { QueuePortCommand(doc_, this); });
  for (int c = 0; c < kColumns; ++c) {
    const unsigned toggle = kColumnTable[size_t(c)].toggle;
    if (!toggle) continue;
    MakeCheckable(Id(toggle));
    on(toggle, [this, c] { view_->OnToggleColumn(c); });
    Bind(
        wxEVT_UPDATE_UI, [this, c](wxUpdateUIEvent &e) { e.Check(view_->GetColumnWidth(c) != 0); }, Id(toggle));
  }
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetSelectedItemCount() > 0); }, Id(kDelete));
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetSelectedItemCount() > 0); }, Id(kMoveToTop));
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetSelectedItemCount() == 1); }, Id(kPreview));
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetItemCount() > 0); }, Id(kSelectAll));
}

void CWCChildFrame::MakeCheckable(int id) {
  // The resource's items are plain; a column entry carries a check mark.
  wxMenu *menu = nullptr;
  wxMenuItem *item = GetMenuBar() ? GetMenuBar()->FindItem(id, &menu) : nullptr;
  if (!item || !menu || item->IsCheckable()) return;
  const wxMenuItemList &items = menu->GetMenuItems();
  const size_t at = size_t(items.IndexOf(item));
  menu->Remove(item);
  item->SetCheckable(true);
  menu->Insert(at, item);
}

void CWCChildFrame::OnClose(wxCloseEvent &e) {
  // A queue window closes only with the program; its close box says so.
  if (!doc_.App().closing && e.CanVeto()) {
    doc_.SaveModified();
    e.Veto();
    return;
  }
  e.Skip();
}

CWCMainFrame::CWCMainFrame(CWinCorvdApp &app)
    : wxMDIParentFrame(nullptr, wxID_ANY, Wx(LoadAppString(kStrProgramTitle)), wxDefaultPosition, wxSize(900, 600)),
      app_(app) {
  if (wxMenuBar *bar = language::LoadMenuBar(101)) SetMenuBar(bar);
  SetAcceleratorTable(language::LoadAccelerators(101));
  wxToolBar *toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
  language::LoadToolBar(toolbar, 101);
  toolbar->Realize();
  wxStatusBar *status = CreateStatusBar(4);
  const int widths[4] = {-1, 50, 50, 50};
  status->SetStatusWidths(4, widths);
  status->SetStatusText("CAP", 1);
  status->SetStatusText("NUM", 2);
  status->SetStatusText("SCRL", 3);
  WindowPlacement placement;
  if (ReadWindowPlacement(&placement)) {
    SetSize(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
    if (placement.showState == 3) Maximize();
  }
  auto on = [this](unsigned command, auto action) {
    Bind(
        wxEVT_MENU, [action](wxCommandEvent &) { action(); }, Id(command));
  };
  on(kDeleteQueue, [this] { OnDeleteQueue(); });
  on(kNewQueue, [this] {
    if (NewQueueCommand(app_, this)) OpenQueueWindows();
  });
  on(kHomePage, [] { Seams().openAddress(kHomePageAddress); });
  on(kTechnicalInfo, [] { Seams().openAddress(kTechnicalPageAddress); });
  on(kScannerHelper, [this] {
    if (Seams().scannerHelper) Seams().scannerHelper(this);
  });
  on(kAbout, [this] {
    if (Seams().about) Seams().about(this);
  });
  on(kGeneralConfig, [this] {
    if (Seams().generalConfig) Seams().generalConfig(this);
  });
  on(kBklGenerators, [this] {
    if (Seams().bklGenerators) Seams().bklGenerators(this);
  });
  on(kDriverConfig, [this] {
    if (Seams().driverConfig) Seams().driverConfig(this);
  });
  on(kExit, [this] { Close(); });
  Bind(
      wxEVT_UPDATE_UI, [](wxUpdateUIEvent &e) { e.Enable(true); }, Id(kDeleteQueue));
  Bind(wxEVT_CLOSE_WINDOW, &CWCMainFrame::OnClose, this);
}

void CWCMainFrame::OpenQueueWindows() {
  for (CWinCorvdDoc *doc : app_.Queues())
    if (!FrameOf(doc)) (new CWCChildFrame(this, *doc))->Show();
}

std::vector<CWCChildFrame *> CWCMainFrame::QueueFrames() {
  std::vector<CWCChildFrame *> frames;
  for (wxWindow *w : GetChildren())
    if (auto *f = dynamic_cast<CWCChildFrame *>(w); f && !f->IsBeingDeleted()) frames.push_back(f);
  // GTK keeps the children inside the client window.
  if (GetClientWindow())
    for (wxWindow *w : GetClientWindow()->GetChildren())
      if (auto *f = dynamic_cast<CWCChildFrame *>(w); f && !f->IsBeingDeleted()) frames.push_back(f);
  return frames;
}

CWCChildFrame *CWCMainFrame::FrameOf(const CWinCorvdDoc *doc) {
  for (CWCChildFrame *f : QueueFrames())
    if (&f->Doc() == doc) return f;
  return nullptr;
}

void CWCMainFrame::ActivateLastQueue() {
  const std::string name = RegReadString(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeyActiveWindow), "");
  for (CWCChildFrame *f : QueueFrames())
    if (f->Doc().m_strName == name) {
      f->Activate();
      return;
    }
}

void CWCMainFrame::OnDeleteQueue() {
  const std::string caption = LoadAppString(kStrProgramTitle);
  if (!IsAdministrator()) {
    platform::ShowMessage(LoadAppString(kMsgNeedAdministrator), caption);
    return;
  }
  auto *frame = dynamic_cast<CWCChildFrame *>(GetActiveChild());
  if (!frame) return;
  if (platform::ShowMessage(LoadAppString(kStrDeleteQueueAsk), caption, platform::kMbYesNo | platform::kMbIconError) !=
      platform::kIdYes)
    return;
  CWinCorvdDoc &doc = frame->Doc();
  if (doc.State() != kQueueStopped) {
    platform::ShowMessage(LoadAppString(kMsgQueueNotStopped), "");
    return;
  }
  if (!doc.RemoveQueue()) return;
  if (Seams().queueClosing) Seams().queueClosing(doc);
  frame->Destroy();
  app_.CloseQueue(&doc);
}

CWCMainFrame::~CWCMainFrame() { StorePlacement(); }

void CWCMainFrame::StorePlacement() {
  WindowPlacement p;
  const wxRect r = GetRect();
  p.showState = IsMaximized() ? 3 : IsIconized() ? 2 : 1;
  p.left = r.x, p.top = r.y, p.right = r.x + r.width, p.bottom = r.y + r.height;
  WriteWindowPlacement(p);
}

void CWCMainFrame::OnClose(wxCloseEvent &e) {
  if (auto *active = dynamic_cast<CWCChildFrame *>(GetActiveChild()))
    RegWriteString(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeyActiveWindow), active->Doc().m_strName);
  app_.closing = 1;
  for (CWinCorvdDoc *doc : app_.Queues())
    if (!doc->SaveModified() && e.CanVeto()) {
      app_.closing = 0;
      e.Veto();
      return;
    }
  for (CWCChildFrame *f : QueueFrames()) f->Destroy();
  Destroy();
}
