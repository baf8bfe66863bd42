#include "main_frame.h"

#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "app_strings.h"
#include "app_utils.h"
#include "diagnostics_dlg.h"
#include "disabled_prompts.h"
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

// The tabs' room is checked again for a new tab and for a new title, which
// comes in a new label.
void OnTabLabelChanged(GtkWidget *, GParamSpec *, gpointer frame) {
  static_cast<CWCMainFrame *>(frame)->CallAfter([frame] { static_cast<CWCMainFrame *>(frame)->KeepRoomForTabs(); });
}
void OnTabAdded(GtkNotebook *, GtkWidget *page, guint, gpointer frame) {
  g_signal_connect(page, "child-notify::tab-label", G_CALLBACK(OnTabLabelChanged), frame);
  OnTabLabelChanged(page, nullptr, frame);
}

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
  kRetryNow = 40001,
  kClose = 57602,
  kToolbar = 59392,
  kStatusBar = 59393,
  kNextPane = 57680,
  kPreviousPane = 57681,
};

// The resource's items are plain; an entry that shows a state carries a
// check mark.
void MakeCheckable(wxMenuBar *bar, int id) {
  wxMenu *menu = nullptr;
  wxMenuItem *item = bar ? bar->FindItem(id, &menu) : nullptr;
  if (!item || !menu || item->IsCheckable()) return;
  const wxMenuItemList &items = menu->GetMenuItems();
  const size_t at = size_t(items.IndexOf(item));
  menu->Remove(item);
  item->SetCheckable(true);
  menu->Insert(at, item);
}

// Binds a command of the frame's menus to an action.
template <class Action>
void On(wxWindow *frame, unsigned command, Action action) {
  frame->Bind(
      wxEVT_MENU, [action](wxCommandEvent &) { action(); }, Id(command));
}

// Shows or hides one of the frame's bars; the entry is checked while it shows.
void BindBarToggle(wxFrame *frame, unsigned command, std::function<wxWindow *()> bar) {
  MakeCheckable(frame->GetMenuBar(), Id(command));
  On(frame, command, [frame, bar] {
    wxWindow *b = bar();
    if (!b) return;
    b->Show(!b->IsShown());
    frame->SendSizeEvent();
  });
  frame->Bind(
      wxEVT_UPDATE_UI,
      [bar](wxUpdateUIEvent &e) {
        wxWindow *b = bar();
        e.Enable(b != nullptr);
        e.Check(b && b->IsShown());
      },
      Id(command));
}

// The commands of a queue that any of its windows offers (the document's
// own): start and stop as the queue's state allows, retry after the film
// was changed, its configuration, port and diagnostics, its defaults.
void BindQueueCommands(wxWindow *frame, CWinCorvdDoc &doc) {
  On(frame, kStartQueue, [&doc] { doc.StartCommand(); });
  On(frame, kStopQueue, [&doc] { doc.StopCommand(); });
  frame->Bind(
      wxEVT_UPDATE_UI, [&doc](wxUpdateUIEvent &e) { e.Enable(doc.State() == kQueueStopped); }, Id(kStartQueue));
  frame->Bind(
      wxEVT_UPDATE_UI, [&doc](wxUpdateUIEvent &e) { e.Enable(doc.State() != kQueueStopped); }, Id(kStopQueue));
  On(frame, kRetryNow, [&doc] { doc.RetryNow(); });
  On(frame, kCommunicationTest, [frame, &doc] {
    QueueHost &app = doc.App();
    CDiagnosticsDlg::Run(frame, app.engine, app.EngineLock, doc.m_port);
  });
  On(frame, kAlignmentPattern, [frame, &doc] {
    QueueHost &app = doc.App();
    const CPortAddress port = doc.m_port;  // the dialog works on a copy
    CAlignmentDlg::Run(frame, app.engine, app.EngineLock, port);
  });
  for (const QueueDefaultsCommand &c : QueueDefaultsCommands())
    On(frame, c.command, [frame, &doc, c] {
      auto sheet = [frame, c](CSettings &edited, const CSettings &factory, int option, const std::string &title) {
        return Seams().settingsSheet && Seams().settingsSheet(frame, edited, factory, option, c.fileType, title);
      };
      EditQueueDefaults(doc, c.fileType, LoadAppString(c.title), sheet);
    });
  On(frame, kQueueConfiguration, [frame, &doc] { QueueConfigurationCommand(doc, frame); });
  On(frame, kQueuePort, [frame, &doc] { QueuePortCommand(doc, frame); });
}

// The main frame's title follows the window that becomes active.
void FollowActivation(wxMDIChildFrame *child) {
  child->Bind(wxEVT_ACTIVATE, [child](wxActivateEvent &e) {
    e.Skip();
    if (auto *main = dynamic_cast<CWCMainFrame *>(child->GetMDIParent()))
      main->CallAfter([main] { main->ShowActiveTitle(); });
  });
}

// A status bar pane as wide as its text measures with the bar's margins
// around it; the last pane also leaves room for the size grip (a square as
// high as the bar) drawn over its right end.
int IndicatorWidth(wxStatusBar *bar, const wxString &text, bool last) {
  return bar->GetTextExtent(text).x + 2 * bar->GetCharWidth() + (last ? bar->GetSize().y : 0);
}

}  // namespace

CWCChildFrame::CWCChildFrame(wxMDIParentFrame *parent, CWinCorvdDoc &doc) : doc_(doc) {
  Create(parent, wxID_ANY, Wx(doc.m_strName));
  if (wxMenuBar *bar = language::LoadMenuBar(129)) {
    SetMenuBar(bar);
    ShowDisabledItemPrompts(*bar);
  }
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  view_ = new CWinCorvdView(this, doc_);
  auto *status = new wxStatusBar(this, wxID_ANY);
  const int widths[2] = {-1, std::max(30, IndicatorWidth(status, "99999", true))};  // pending copies
  status->SetFieldsCount(2, widths);
  view_->SetStatusBar(status);
  sizer->Add(view_, 1, wxEXPAND);
  sizer->Add(status, 0, wxEXPAND);
  SetSizer(sizer);
  BindCommands();
  Bind(wxEVT_CLOSE_WINDOW, &CWCChildFrame::OnClose, this);
  FollowActivation(this);
  ApplyPlacement();
  Bind(wxEVT_MOVE, [this](wxMoveEvent &e) {
    e.Skip();
    StorePlacement();
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent &e) {
    e.Skip();
    StorePlacement();
  });
  doc_.SetTitle();
  doc_.UpdatePendingCopies();
}

// The record is a window placement of 11 ints: length 44, flags, show state
// (1 normal, 2 minimised, 3 maximised), the minimised and maximised
// positions, the normal rectangle (left, top, right, bottom).
void CWCChildFrame::ApplyPlacement() {
  const QueuePlacement p = doc_.Placement();
  if (p[0] != 44) return;
  if (p[9] > p[7] && p[10] > p[8]) SetSize(p[7], p[8], p[9] - p[7], p[10] - p[8]);
  if (p[2] == 3)
    Maximize();
  else if (p[2] == 2)
    Iconize();
}

void CWCChildFrame::StorePlacement() {
  const wxRect r = GetRect();
  const int32_t show = IsMaximized() ? 3 : IsIconized() ? 2 : 1;
  QueuePlacement p = doc_.Placement();
  p[0] = 44;
  p[2] = show;
  p[7] = r.x, p[8] = r.y, p[9] = r.x + r.width, p[10] = r.y + r.height;
  doc_.SetPlacement(p);
}

void CWCChildFrame::BindCommands() {
  auto on = [this](unsigned command, auto action) { On(this, command, action); };
  on(kDelete, [this] { view_->OnDelete(); });
  on(kSelectAll, [this] { view_->OnSelectAll(); });
  on(kMoveToTop, [this] { view_->OnMoveToTop(); });
  on(kPreview, [this] { view_->OnPreview(); });
  on(kPaste, [this] { view_->OnPaste(); });
  on(kAdd, [this] { view_->OnAdd(); });
  BindQueueCommands(this, doc_);
  for (int c = 0; c < kColumns; ++c) {
    const unsigned toggle = kColumnTable[size_t(c)].toggle;
    if (!toggle) continue;
    MakeCheckable(GetMenuBar(), Id(toggle));
    on(toggle, [this, c] { view_->OnToggleColumn(c); });
    Bind(
        wxEVT_UPDATE_UI, [this, c](wxUpdateUIEvent &e) { e.Check(view_->GetColumnWidth(c) != 0); }, Id(toggle));
  }
  // The toolbar is the main frame's; the status bar under the rows is ours.
  MakeCheckable(GetMenuBar(), Id(kToolbar));
  BindBarToggle(this, kStatusBar, [this]() -> wxWindow * { return view_->StatusBar(); });
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetSelectedItemCount() > 0); }, Id(kDelete));
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetSelectedItemCount() > 0); }, Id(kMoveToTop));
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetSelectedItemCount() == 1); }, Id(kPreview));
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent &e) { e.Enable(view_->GetItemCount() > 0); }, Id(kSelectAll));
  Bind(
      wxEVT_UPDATE_UI, [](wxUpdateUIEvent &e) { e.Enable(true); }, Id(kAdd));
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

CWCPreviewFrame::CWCPreviewFrame(wxMDIParentFrame *parent, CWinCorvdDoc *doc) : doc_(doc) {
  Create(parent, wxID_ANY, Wx(doc ? doc->m_strName : std::string()));
  if (wxMenuBar *bar = language::LoadMenuBar(130)) {
    SetMenuBar(bar);
    ShowDisabledItemPrompts(*bar);
  }
  // GTK shows the window as a tab without a close box: Window > Close,
  // Ctrl+F4 and Ctrl+W close it (their keys are in the main frame's table,
  // which hands commands to the active window first).
  On(this, kClose, [this] {
    if (!IsBeingDeleted()) Close();
  });
  if (doc_) BindQueueCommands(this, *doc_);
  FollowActivation(this);
}

CWCMainFrame::CWCMainFrame(CWinCorvdApp &app)
    : wxMDIParentFrame(nullptr, wxID_ANY, Wx(LoadAppString(kStrProgramTitle)), wxDefaultPosition, wxSize(900, 600)),
      app_(app) {
  if (wxMenuBar *bar = language::LoadMenuBar(101)) {
    SetMenuBar(bar);
    ShowDisabledItemPrompts(*bar);
  }
  // The window tabs are the main frame's: with the focus on a preview's tab,
  // its own keys (Ctrl+W) reach it through here, as the active child takes
  // the frame's commands first.
  SetAcceleratorTable(language::LoadAccelerators({101, 130}));
  wxToolBar *toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
  language::LoadToolBar(toolbar, 101);
  toolbar->Realize();
  ShowDisabledToolPrompts(*toolbar);
  wxStatusBar *status = CreateStatusBar(4);
  const char *const indicators[3] = {"CAP", "NUM", "SCRL"};
  int widths[4] = {-1, 0, 0, 0};
  for (int i = 0; i < 3; ++i) widths[i + 1] = IndicatorWidth(status, indicators[i], i == 2);
  status->SetStatusWidths(4, widths);
  for (int i = 0; i < 3; ++i) status->SetStatusText(indicators[i], i + 1);
  // wx on GTK holds a frame's first show back until a window manager has
  // told the widths of its border: the frame is realised at 1x1 meanwhile,
  // GTK lays the toolbar and the notebook out in that (its criticals), and
  // the manager then places the frame itself, losing the saved position.
  // Shown at once instead; the border widths come after the show, and the
  // saved rectangle is given again then so that it stays the outer one.
  m_deferShow = false;
  WindowPlacement placement;
  if (ReadWindowPlacement(&placement)) {
    SetSize(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
    normal_ = GetRect();
    if (placement.showState == 3)
      Maximize();
    else
      KeepPlacementWhenBordersArrive(GetRect());
  }
  auto on = [this](unsigned command, auto action) { On(this, command, action); };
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
  // F6 and Shift+F6: between the window tabs and the active window's inside.
  for (unsigned command : {kNextPane, kPreviousPane}) on(command, [this] { SwitchPane(); });
  Bind(
      wxEVT_UPDATE_UI, [](wxUpdateUIEvent &e) { e.Enable(true); }, Id(kDeleteQueue));
  BindBarToggle(this, kToolbar, [this]() -> wxWindow * { return GetToolBar(); });
  BindBarToggle(this, kStatusBar, [this]() -> wxWindow * { return GetStatusBar(); });
  // The job and queue buttons act on a queue window; with none active they
  // are off (an active queue window answers them first).
  for (unsigned command : {kPreview, kDelete, kAdd, kMoveToTop, kStartQueue, kStopQueue})
    Bind(
        wxEVT_UPDATE_UI, [](wxUpdateUIEvent &e) { e.Enable(false); }, Id(command));
  if (GtkWidget *tabs = GetClientWindow() ? GTK_WIDGET(GetClientWindow()->GetHandle()) : nullptr;
      tabs && GTK_IS_NOTEBOOK(tabs))
    g_signal_connect(tabs, "page-added", G_CALLBACK(OnTabAdded), this);
  KeepRoomForTabs();
  Bind(wxEVT_CLOSE_WINDOW, &CWCMainFrame::OnClose, this);
  Bind(wxEVT_SIZE, &CWCMainFrame::FollowNormalRect, this);
  Bind(wxEVT_MOVE, &CWCMainFrame::FollowNormalRect, this);
  ShowActiveTitle();
}

void CWCMainFrame::KeepRoomForTabs() {
  wxWindow *client = GetClientWindow();
  GtkWidget *tabs = client ? GTK_WIDGET(client->GetHandle()) : nullptr;
  if (!tabs || IsBeingDeleted()) return;
  // What the tabs need of themselves, without the size wx asks of them.
  int width = -1, height = -1, need = 0;
  gtk_widget_get_size_request(tabs, &width, &height);
  gtk_widget_set_size_request(tabs, -1, -1);
  gtk_widget_get_preferred_width(tabs, &need, nullptr);
  gtk_widget_set_size_request(tabs, width, height);
  const int least = need + std::max(0, GetSize().x - client->GetSize().x);
  SetMinSize(wxSize(least, 200));
  if (GetSize().x < least) SetSize(least, GetSize().y);
}

void CWCMainFrame::SwitchPane() {
  wxMDIChildFrame *child = GetActiveChild();
  wxWindow *tabs = GetClientWindow();
  if (!child || !tabs) return;
  const wxWindow *focus = wxWindow::FindFocus();
  while (focus && focus != child) focus = focus->GetParent();
  if (focus)
    tabs->SetFocus();
  else
    child->SetFocus();
}

void CWCMainFrame::ShowActiveTitle() {
  std::string title = LoadAppString(kStrProgramTitle);
  wxMDIChildFrame *child = GetActiveChild();
  if (child && !child->IsBeingDeleted() && !child->GetTitle().empty()) title += " - " + child->GetTitle().utf8_string();
  if (GetTitle() != Wx(title)) SetTitle(Wx(title));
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
  // Its previews go with it: their commands work on the queue.  (Destroying
  // a child takes it out of the list at once: the list is copied first.)
  std::vector<CWCPreviewFrame *> previews;
  if (GetClientWindow())
    for (wxWindow *w : GetClientWindow()->GetChildren())
      if (auto *preview = dynamic_cast<CWCPreviewFrame *>(w); preview && preview->Doc() == &doc)
        previews.push_back(preview);
  for (CWCPreviewFrame *preview : previews) preview->Destroy();
  app_.CloseQueue(&doc);
  ShowActiveTitle();
}

CWCMainFrame::~CWCMainFrame() { StorePlacement(); }

void CWCMainFrame::KeepPlacementWhenBordersArrive(const wxRect &placement) {
  placement_ = placement;
  // Without a window manager no widths ever come: the wait ends.
  placementDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Bind(wxEVT_IDLE, &CWCMainFrame::OnIdleUntilBorders, this);
}

void CWCMainFrame::OnIdleUntilBorders(wxIdleEvent &e) {
  e.Skip();
  const DecorSize &border = m_decorSize;
  const bool known = border.left || border.right || border.top || border.bottom;
  if (!known && std::chrono::steady_clock::now() < placementDeadline_) return;
  Unbind(wxEVT_IDLE, &CWCMainFrame::OnIdleUntilBorders, this);
  if (known && !IsMaximized() && !IsIconized()) SetSize(placement_);
}

void CWCMainFrame::FollowNormalRect(wxEvent &e) {
  e.Skip();
  if (!IsMaximized() && !IsIconized() && !IsFullScreen()) normal_ = GetRect();
}

void CWCMainFrame::StorePlacement() {
  WindowPlacement p;
  // The normal rectangle is the one Restore goes back to, also when the
  // window closes maximised or minimised.
  const bool normal = !IsMaximized() && !IsIconized();
  const wxRect r = normal || normal_.IsEmpty() ? GetRect() : normal_;
  p.showState = IsMaximized() ? 3 : IsIconized() ? 2 : 1;
  p.left = r.x, p.top = r.y, p.right = r.x + r.width, p.bottom = r.y + r.height;
  WriteWindowPlacement(p);
}

void CWCMainFrame::OnClose(wxCloseEvent &e) {
  if (auto *active = dynamic_cast<CWCChildFrame *>(GetActiveChild()))
    RegWriteString(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeyActiveWindow), active->Doc().m_strName);
  app_.closing = 1;
  for (CWinCorvdDoc *doc : app_.Queues()) {
    // A close that cannot be refused asks nothing: No could not count.
    if (!e.CanVeto()) {
      doc->CloseForExit();
    } else if (!doc->SaveModified()) {
      app_.closing = 0;
      for (CWinCorvdDoc *closed : app_.Queues()) closed->ExitRefused();
      e.Veto();
      return;
    }
  }
  for (CWCChildFrame *f : QueueFrames()) f->Destroy();
  Destroy();
}
