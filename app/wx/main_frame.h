// CWCMainFrame: the program's multiple-document main window with toolbar
// 101 and a four-pane status bar, the commands it handles itself (delete
// queue, the maker's web pages, the scanner helper and the small dialogs,
// showing or hiding its toolbar and status bar), its title naming the active
// window, its placement kept in the registry store and the queue window that
// was active at the last close.  CWCChildFrame holds one queue's view and
// its status bar and hands the job commands to the view.  CWCPreviewFrame
// holds a preview: menu 130, the queue commands of its queue, and Close.
//
// Each frame shows or hides its own status bar (View > Status Bar): in a
// queue window that is the queue's; the toolbar is the main frame's alone.
#pragma once
#include <wx/containr.h>
#include <wx/mdi.h>

#include <chrono>
#include <vector>

class CWinCorvdApp;
class CWinCorvdDoc;
class CWinCorvdView;

// A child frame's menus show in the main frame, and their fly-by help (the
// highlighted item's prompt) in the main frame's message pane.  The frame
// is no stop of the Tab order itself: Tab from the window tabs, and the
// focus it gets when its tab is chosen, go on to its first control (the
// job list, the picture), as in a dialog.  (It is made with Create.)
template <class Frame>
class ChildFrameBase : public wxNavigationEnabled<Frame> {
 public:
  void DoGiveHelp(const wxString &text, bool show) override {
    if (wxMDIParentFrame *main = this->GetMDIParent()) main->DoGiveHelp(text, show);
  }
};

class CWCChildFrame : public ChildFrameBase<wxMDIChildFrame> {
 public:
  CWCChildFrame(wxMDIParentFrame *parent, CWinCorvdDoc &doc);
  CWinCorvdView *View() { return view_; }
  CWinCorvdDoc &Doc() { return doc_; }

 private:
  void BindCommands();
  void OnClose(wxCloseEvent &e);
  // The queue file keeps this window's placement: applied when the window
  // opens, taken again whenever it moves or changes size.  (GTK shows a
  // queue window as a tab that fills the main frame: maximised.)
  void ApplyPlacement();
  void StorePlacement();

  CWinCorvdDoc &doc_;
  CWinCorvdView *view_ = nullptr;
};

class CWCPreviewFrame : public ChildFrameBase<wxMDIChildFrame> {
 public:
  // doc may be null (a preview of no queue): the queue commands then do nothing.
  CWCPreviewFrame(wxMDIParentFrame *parent, CWinCorvdDoc *doc);
  CWinCorvdDoc *Doc() const { return doc_; }

 private:
  CWinCorvdDoc *doc_;
};

class CWCMainFrame : public wxMDIParentFrame {
 public:
  explicit CWCMainFrame(CWinCorvdApp &app);
  ~CWCMainFrame() override;  // keeps the placement

  // A queue window for every open queue that has none.
  void OpenQueueWindows();
  CWCChildFrame *FrameOf(const CWinCorvdDoc *doc);
  std::vector<CWCChildFrame *> QueueFrames();
  // Activates the window of the queue named by "ActiveWindow".
  void ActivateLastQueue();

  void OnDeleteQueue();
  // The program's title, and the active window's after a dash.
  void ShowActiveTitle();
  // The main window is never narrower than its window tabs need (the widest
  // tab and the arrows): GTK reports less room as criticals at every resize.
  void KeepRoomForTabs();

 private:
  void OnClose(wxCloseEvent &e);
  // Moves the focus from the window tabs into the active window, or back.
  void SwitchPane();
  void StorePlacement();
  // Keeps the rectangle of the window while it is neither maximised nor
  // minimised.
  void FollowNormalRect(wxEvent &e);
  // Gives the frame that rectangle again once the window manager has told
  // the widths of its border (they grow the outer size when they come).
  void KeepPlacementWhenBordersArrive(const wxRect &placement);
  void OnIdleUntilBorders(wxIdleEvent &e);

  CWinCorvdApp &app_;
  wxRect placement_;
  wxRect normal_;
  std::chrono::steady_clock::time_point placementDeadline_;
};
