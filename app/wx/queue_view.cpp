#include "queue_view.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "add_files_dlg.h"
#include "app_strings.h"
#include "app_utils.h"
#include "disabled_prompts.h"
#include "file_import.h"
#include "language_wx.h"
#include "main_frame.h"
#include "platform/message_service.h"
#include "select_file_type_dlg.h"
#include "shell_seams.h"
#include "wincorvd_app.h"

namespace {

wxString Wx(const std::string &s) { return wxString::FromUTF8(s); }

// Files dropped from the file manager; the import (which may ask about a
// file's type) runs after the drop has ended.
class FileDrop : public wxFileDropTarget {
 public:
  explicit FileDrop(CWinCorvdView *view) : view_(view) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString &names) override {
    std::vector<std::string> paths;
    for (const wxString &n : names) paths.push_back(n.utf8_string());
    view_->CallAfter([v = view_, paths] { v->ImportFiles(paths); });
    return true;
  }

 private:
  CWinCorvdView *view_;
};

enum PopupCommand : unsigned { kInfo = 33000, kPreview = 33001, kSettings = 33002 };

}  // namespace

CMessageTip::CMessageTip(wxWindow *parent, const wxString &text) : wxPopupWindow(parent), text_(text) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CMessageTip::OnPaint, this);
}

void CMessageTip::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
  dc.Clear();
  dc.SetFont(GetFont());
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
  const wxSize text = dc.GetTextExtent(text_), client = GetClientSize();
  dc.DrawText(text_, (client.x - text.x) / 2, (client.y - text.y) / 2);
}

CWinCorvdView::CWinCorvdView(wxWindow *parent, CWinCorvdDoc &doc)
    : wxListView(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT), doc_(doc) {
  PrepareColumnValues(doc_.m_viewValues, [this](const std::string &s) { return GetTextExtent(Wx(s)).x; });
  for (int c = 0; c < kColumns; ++c)
    InsertColumn(c, Wx(LoadAppString(kColumnTable[size_t(c)].header)), wxLIST_FORMAT_LEFT,
                 doc_.m_viewValues[c] & 0x7FFF);
  ApplyColumnValues();
  SetDropTarget(new FileDrop(this));
  // The generic control's children are its header and, below it, the rows;
  // which is which is known once they are laid out, so every child listens
  // and only the rows' window is heard.
  for (wxWindow *child : GetChildren()) {
    auto only = [this](void (CWinCorvdView::*handler)(wxMouseEvent &)) {
      return [this, handler](wxMouseEvent &e) {
        if (e.GetEventObject() == RowArea())
          (this->*handler)(e);
        else
          e.Skip();
      };
    };
    child->Bind(wxEVT_LEFT_DOWN, only(&CWinCorvdView::OnLeftDown));
    child->Bind(wxEVT_LEFT_UP, only(&CWinCorvdView::OnLeftUp));
    child->Bind(wxEVT_LEFT_DCLICK, only(&CWinCorvdView::OnDoubleClick));
    child->Bind(wxEVT_MOTION, only(&CWinCorvdView::OnMotion));
    child->Bind(wxEVT_RIGHT_DOWN, only(&CWinCorvdView::OnRightDown));
    child->Bind(wxEVT_RIGHT_UP, only(&CWinCorvdView::OnRightUp));
    // The keys move the focus row; coming back to the list finds it where
    // the user left it, or on the first selected row.  A list entered with
    // nothing selected (an arrow on the window tabs enters it too) selects
    // the row the focus lands on, so that the commands act on what it shows.
    child->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &e) {
      e.Skip();
      if (e.GetEventObject() == RowArea() && GetFocusedItem() < 0 && GetItemCount() > 0) {
        const long row = std::max(0L, GetFirstSelected());
        if (GetFirstSelected() < 0) Select(row);
        Focus(row);
      }
    });
    child->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent &e) {
      if (e.GetEventObject() == RowArea())
        OnKey(e);
      else
        e.Skip();
    });
    child->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent &) {
      if (messageWindow_) {
        messageWindow_->Destroy();
        messageWindow_ = nullptr;
      }
    });
  }
  // The Menu key and Shift+F10 (no position): the job menu at the focus row.
  // A right click has its own handling.
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent &e) {
    const long row = GetFocusedItem() >= 0 ? GetFocusedItem() : GetFirstSelected();
    if (e.GetPosition() != wxDefaultPosition || row < 0 || row >= rows_.Count()) {
      e.Skip();
      return;
    }
    EnsureVisible(row);
    const wxRect r = RowRect(int(row));
    JobMenu(int(row), wxPoint(r.x + std::min(GetColumnWidth(0), 2 * GetCharWidth()), r.y + r.height));
  });
  doc_.AddView(this);
  OnUpdate(0);
}

CWinCorvdView::~CWinCorvdView() { doc_.RemoveView(this); }

void CWinCorvdView::ApplyColumnValues() {
  for (int c = 0; c < kColumns; ++c) SetColumnWidth(c, ShownWidth(doc_.m_viewValues[c]));
  // A hidden column's cells hold no text (see SetText); shown ones get theirs.
  for (int r = 0; r < rows_.Count() && r < GetItemCount(); ++r)
    for (int c = 0; c < kColumns; ++c) SetText(r, c, rows_.TextAt(r, c));
  // The generic list lays its header and cells out anew only on a size
  // change: one is sent, so both follow the new widths at once.
  SendSizeEvent();
  Refresh();
}

void CWinCorvdView::StoreColumns(int32_t values[kViewValues]) {
  int widths[kColumns];
  for (int c = 0; c < kColumns; ++c) widths[c] = GetColumnWidth(c);
  StoreColumnValues(values, widths);
}

void CWinCorvdView::OnToggleColumn(int column) {
  StoreColumns(doc_.m_viewValues);
  ToggleColumnValue(doc_.m_viewValues, column);
  ApplyColumnValues();
  doc_.UpdateAllViews(0);
}

void CWinCorvdView::OnUpdate(intptr_t) {
  const std::vector<CJob> jobs = doc_.Jobs();
  rows_.Rebuild(jobs, doc_.App().profile.jobNumbers != 0, *this);
  RowArea()->Refresh();
}

void CWinCorvdView::InsertRow(int row, int jobId) {
  InsertItem(row, "");
  SetItemData(row, jobId);
}
void CWinCorvdView::DeleteRow(int row) {
  // The generic list keeps its selection by row number and does not move it
  // when a row goes: the rows below lose theirs first and get it back one
  // row higher, so the selection (and the commands that follow it) stays true.
  std::vector<int> below;
  for (long r = GetFirstSelected(); r >= 0; r = GetNextSelected(r))
    if (r > row) below.push_back(int(r));
  for (long r = row; r < GetItemCount(); ++r)
    if (IsSelected(r)) Select(r, false);
  DeleteItem(row);
  for (int r : below) Select(r - 1, true);
}
void CWinCorvdView::SetText(int row, int column, const std::string &text) {
  // The generic list does not clip a cell of no width: a hidden column's
  // text would show after the last column.  Its cells stay empty.
  const wxString shown = GetColumnWidth(column) > 0 ? Wx(text) : wxString();
  if (GetItemText(row, column) != shown) SetItem(row, column, shown);
}
void CWinCorvdView::SetJobId(int row, int jobId) { SetItemData(row, jobId); }

void CWinCorvdView::ShowStatusLine(const std::string &title, const std::string &status) {
  if (status_) status_->SetStatusText(Wx(status), 0);
  GetParent()->SetLabel(Wx(title));
  // The main frame names the active window, whichever that is.
  if (auto *main = dynamic_cast<CWCMainFrame *>(wxGetTopLevelParent(this))) main->ShowActiveTitle();
}

void CWinCorvdView::ShowPendingCopies(int copies) {
  if (status_ && status_->GetFieldsCount() > 1) status_->SetStatusText(wxString::Format("%d", copies), 1);
}

std::vector<int> CWinCorvdView::SelectedIds() const {
  std::vector<int> ids;
  for (long r = GetFirstSelected(); r >= 0; r = GetNextSelected(r))
    if (r < rows_.Count()) ids.push_back(rows_.JobIdAt(int(r)));
  return ids;
}

wxRect CWinCorvdView::RowRect(int row) {
  wxRect r;
  if (!GetItemRect(row, r, wxLIST_RECT_BOUNDS)) return {};
  r.SetPosition(RowArea()->ScreenToClient(ClientToScreen(r.GetPosition())));
  return r;
}

int CWinCorvdView::RowAt(const wxPoint &p) {
  // Only visible rows can be under the mouse.
  const int top = std::max(0L, GetTopItem());
  const int last = std::min(rows_.Count(), top + GetCountPerPage() + 2);
  for (int r = top; r < last; ++r) {
    const wxRect rect = RowRect(r);
    if (p.y >= rect.y && p.y < rect.y + rect.height) return p.x < rect.x + rect.width ? r : -1;
  }
  return -1;
}

int CWinCorvdView::ColumnAt(int row, const wxPoint &p) {
  int widths[kColumns];
  for (int c = 0; c < kColumns; ++c) widths[c] = GetColumnWidth(c);
  return HitColumn(widths, p.x - RowRect(row).x);
}

void CWinCorvdView::CellClick(int row, int column) {
  const int clicked = rows_.JobIdAt(row);
  std::vector<int> ids = IsSelected(row) ? SelectedIds() : std::vector<int>{clicked};
  const std::optional<CJob> j = doc_.JobCopy(clicked);
  if (!j) return;
  const bool clickedPrinting = j->m_nStatus == kJobPrinting;
  std::erase_if(ids, [this](int id) {
    const std::optional<CJob> other = doc_.JobCopy(id);
    return !other || other->m_nStatus == kJobPrinting;
  });
  if (clickedPrinting) {
    platform::ShowMessage(LoadAppString(kMsgActiveJobFixed), LoadAppString(kStrProgramTitle));
    return;
  }
  // The clicked job leads: its state or settings decide for the set.
  std::erase(ids, clicked);
  ids.insert(ids.begin(), clicked);
  if (column == kColumnStatus)
    ToggleHold(doc_, ids);
  else
    EditJobSettings(doc_, ids, OptionOfColumn(column), Sheet(ids.front()));
  OnUpdate(0);
}

void CWinCorvdView::OnLeftDown(wxMouseEvent &e) {
  const wxPoint p = e.GetPosition();
  const int row = RowAt(p);
  const int column = row >= 0 ? ColumnAt(row, p) : -1;
  if (column >= 1 && column < kColumns) {
    CellClick(row, column);
    return;
  }
  e.Skip();
  if (row < 0) return;
  dragState_ = 1;
  pressedRect_ = RowRect(row);
  pressedRect_.width = GetColumnWidth(0);
}

void CWinCorvdView::OnMotion(wxMouseEvent &e) {
  if (messageWindow_ && !(e.RightIsDown() && !e.LeftIsDown() && !e.MiddleIsDown())) CloseMessageWindow();
  const wxPoint p = e.GetPosition();
  if (dragState_ == 1) {
    if (!e.LeftIsDown())
      dragState_ = 0;
    else if (!pressedRect_.Contains(p))
      dragState_ = 2;
  } else if (dragState_ == 2 && rows_.Count() > 0) {
    const int row = RowAt(wxPoint(10, p.y));
    if (row < 0) {
      if (p.y < 0) {
        PlaceMarker(std::max(0L, GetTopItem()), true);
        ScrollLines(-2);
      } else {
        PlaceMarker(rows_.Count() - 1, false);
        ScrollLines(1);
      }
    } else {
      const wxRect r = RowRect(row);
      PlaceMarker(row, p.y < r.y + r.height / 2);
    }
  }
  e.Skip();
}

void CWinCorvdView::OnLeftUp(wxMouseEvent &e) {
  // A press that never left its row is a plain click: nothing moves.
  if (dragState_ != 2) {
    dragState_ = 0;
    e.Skip();
    return;
  }
  dragState_ = 0;
  const bool placed = MarkerShown();
  HideMarker();
  if (!placed) return;
  DropSelected(doc_, SelectedIds(), markerRow_ + (markerAbove_ ? 0 : 1));
}

void CWinCorvdView::OnDoubleClick(wxMouseEvent &e) {
  if (RowAt(e.GetPosition()) >= 0) {
    OnPreview();
    return;
  }
  OnLeftDown(e);
}

void CWinCorvdView::OnRightDown(wxMouseEvent &e) {
  const wxPoint p = e.GetPosition();
  const int row = RowAt(p);
  if (row < 0) {
    e.Skip();
    return;
  }
  const int id = rows_.JobIdAt(row);
  if (ColumnAt(row, p) == kColumnStatus) {
    std::string message;
    if (const std::optional<CJob> j = doc_.JobCopy(id)) message = j->m_strMessage;
    CloseMessageWindow();
    const wxRect rowRect = RowRect(row);
    int left = rowRect.x;
    for (int c = 0; c < kColumnStatus; ++c) left += GetColumnWidth(c);
    const int cellWidth = GetColumnWidth(kColumnStatus);
    messageWindow_ = new CMessageTip(RowArea(), Wx(message));
    const int width = messageWindow_->GetTextExtent(Wx(message)).x + 10;
    // A tip window is placed on the screen, and kept inside the screen
    // that shows the list (a long message over a narrow cell near the left
    // edge would start left of it).
    wxRect tip(RowArea()->ClientToScreen(wxPoint(left + cellWidth / 2 - width / 2, rowRect.y)),
               wxSize(width, rowRect.height));
    const wxRect room = wxDisplay(RowArea()).GetGeometry();
    tip.x = std::max(room.x, std::min(tip.x, room.GetRight() + 1 - tip.width));
    messageWindow_->SetSize(tip);
    messageWindow_->Show();
    // The release lands over the message window: the rows keep the mouse.
    RowArea()->CaptureMouse();
    return;
  }
  JobMenu(row, p);
}

void CWinCorvdView::JobMenu(int row, const wxPoint &at) {
  // Rows may be rebuilt while the menu is up: the job is known by its id.
  const int id = rows_.JobIdAt(row);
  std::unique_ptr<wxMenu> menu(language::LoadPopupMenu(103));
  if (!menu) return;
  // Its entries' prompts show in the main window's message pane, as those
  // of the menu bar do (the menu's events stop at the list otherwise).
  if (auto *top = dynamic_cast<wxFrame *>(wxGetTopLevelParent(this))) {
    wxMenu *m = menu.get();
    menu->Bind(wxEVT_MENU_HIGHLIGHT, [top, m](wxMenuEvent &e) {
      const wxMenuItem *item = m->FindItem(e.GetMenuId());
      top->DoGiveHelp(item ? item->GetHelp() : wxString(), true);
    });
    menu->Bind(wxEVT_MENU_CLOSE, [top](wxMenuEvent &e) {
      top->DoGiveHelp(wxString(), false);
      e.Skip();
    });
  }
  ShowDisabledItemPrompts(*menu);
  const int chosen = GetPopupMenuSelectionFromUser(*menu, RowArea()->GetPosition() + at);
  if (chosen == wxID_NONE) return;
  const std::optional<CJob> copy = doc_.JobCopy(id);
  const bool found = copy.has_value();
  const CJob job = found ? *copy : CJob();
  switch (language::CommandOfWindowId(chosen)) {
    case kInfo:
      if (found && Seams().jobInfo) Seams().jobInfo(this, job);
      break;
    case kPreview: PreviewJob(id); break;
    case kSettings:
      if (found && job.m_nStatus != kJobPrinting)
        EditJobSettings(doc_, {id}, kOptCopies, Sheet(id));
      else
        platform::ShowMessage(LoadAppString(kMsgActiveJobFixed), LoadAppString(kStrProgramTitle));
      break;
    default: break;
  }
}

void CWinCorvdView::OnKey(wxKeyEvent &e) {
  const int n = GetItemCount();
  const bool shift = e.ShiftDown(), ctrl = e.ControlDown();
  if (n == 0 || e.AltDown() || e.MetaDown()) {
    e.Skip();
    return;
  }
  const int focus = int(GetFocusedItem());
  if (focus != keyFocus_) anchor_ = focus;  // a click or a command moved it
  const int page = std::max(1, GetCountPerPage() - 1);
  enum { kMove, kSpace, kFind } action = kMove;
  int target = -1;
  switch (e.GetKeyCode()) {
    case WXK_UP:
    case WXK_NUMPAD_UP: target = focus < 0 ? 0 : focus - 1; break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN: target = focus + 1; break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: target = 0; break;
    case WXK_END:
    case WXK_NUMPAD_END: target = n - 1; break;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: target = std::max(focus, 0) - page; break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: target = std::max(focus, 0) + page; break;
    case WXK_SPACE:
      action = kSpace;
      target = std::max(focus, 0);
      break;
    default: {
      const wxChar c = e.GetUnicodeKey();
      if (ctrl || c == WXK_NONE || !wxIsprint(c) || c == ' ') {
        e.Skip();
        return;
      }
      action = kFind;
      target = FindTyped(c, focus);
      if (target < 0) return;
      break;
    }
  }
  target = std::clamp(target, 0, n - 1);
  auto selectOnly = [&](int from, int to) {
    if (from > to) std::swap(from, to);
    for (int r = 0; r < n; ++r)
      if (IsSelected(r) != (r >= from && r <= to)) Select(r, r >= from && r <= to);
  };
  if (action == kSpace) {
    if (ctrl)
      Select(target, !IsSelected(target));
    else
      selectOnly(target, target);
    anchor_ = target;
  } else if (shift && action == kMove) {
    if (anchor_ < 0 || anchor_ >= n) anchor_ = std::max(focus, 0);
    if (ctrl)
      for (int r = std::min(anchor_, target); r <= std::max(anchor_, target); ++r) Select(r, true);
    else
      selectOnly(anchor_, target);
  } else if (!ctrl || action == kFind) {
    selectOnly(target, target);
    anchor_ = target;
  }
  Focus(target);
  EnsureVisible(target);
  keyFocus_ = target;
  RowArea()->Refresh();
}

int CWinCorvdView::FindTyped(wxChar c, int focus) {
  // Letters typed within a second make one prefix; a first letter looks
  // from the row after the focus row on, so that repeating it goes on.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastTyped_ > std::chrono::seconds(1)) typed_.clear();
  lastTyped_ = now;
  typed_ += wxString(c).Lower();
  const std::vector<CJob> jobs = doc_.Jobs();
  std::unordered_map<int, const std::string *> names;
  for (const CJob &j : jobs) names.emplace(j.m_nId, &j.m_strName);
  const int n = std::min(GetItemCount(), rows_.Count());
  const int start = typed_.length() == 1 ? focus + 1 : std::max(focus, 0);
  for (int i = 0; i < n; ++i) {
    const int r = ((start + i) % n + n) % n;
    const auto name = names.find(rows_.JobIdAt(r));
    if (name != names.end() && Wx(*name->second).Lower().StartsWith(typed_)) return r;
  }
  return -1;
}

void CWinCorvdView::OnRightUp(wxMouseEvent &e) {
  CloseMessageWindow();
  e.Skip();
}

void CWinCorvdView::CloseMessageWindow() {
  if (!messageWindow_) return;
  if (RowArea()->HasCapture()) RowArea()->ReleaseMouse();
  messageWindow_->Destroy();
  messageWindow_ = nullptr;
}

wxWindow *CWinCorvdView::RowArea() {
  wxWindow *area = this;
  for (wxWindow *child : GetChildren())
    if (child != marker_ && child != messageWindow_ && (area == this || child->GetPosition().y > area->GetPosition().y))
      area = child;
  return area;
}

void CWinCorvdView::PlaceMarker(int row, bool above) {
  if (!marker_) {
    // A thin window over the rows: GTK 3 keeps no pixels under an XOR line.
    marker_ = new wxWindow(RowArea(), wxID_ANY, wxPoint(0, 0), wxSize(1, 2));
    marker_->SetBackgroundColour(*wxBLACK);
  }
  const wxRect r = RowRect(row);
  const int y = above ? r.y : r.y + r.height;
  marker_->SetSize(0, std::max(0, y - 1), RowArea()->GetClientSize().x, 2);
  marker_->Show();
  marker_->Raise();
  markerRow_ = row;
  markerAbove_ = above;
}

void CWinCorvdView::HideMarker() {
  if (marker_) marker_->Hide();
}

bool CWinCorvdView::MarkerShown() const { return marker_ && marker_->IsShown(); }

void CWinCorvdView::OnDelete() {
  const std::vector<int> ids = SelectedIds();
  if (ids.empty()) return;
  const long first = GetFirstSelected();
  DeleteJobs(doc_, ids);
  // The row that takes the focus is selected: the next command acts on the
  // row the list shows as current.  The deleted rows' place goes to the row
  // after them (the last row when they were the last).
  const long n = GetItemCount();
  if (n == 0 || GetFirstSelected() >= 0) return;
  long row = GetFocusedItem();
  if (row < 0 || row >= n) row = std::clamp(first, 0L, n - 1);
  Select(row);
  Focus(row);
  EnsureVisible(row);
}

void CWinCorvdView::OnSelectAll() {
  for (int r = 0; r < GetItemCount(); ++r) Select(r);
  doc_.UpdateAllViews(0);
}

void CWinCorvdView::OnMoveToTop() {
  const std::vector<int> ids = SelectedIds();
  if (!ids.empty()) MoveToTop(doc_, ids);
}

void CWinCorvdView::OnPreview() {
  const long row = GetFirstSelected();
  if (row >= 0) PreviewRow(int(row));
}

void CWinCorvdView::PreviewRow(int row) {
  if (row >= 0 && row < rows_.Count()) PreviewJob(rows_.JobIdAt(row));
}

void CWinCorvdView::PreviewJob(int id) {
  if (Seams().previewSink) doc_.m_preview.SetPreviewSink(Seams().previewSink(doc_));
  LaunchPreview(doc_, id);
}

SettingsSheet CWinCorvdView::Sheet(int leadId) {
  if (!Seams().settingsSheet) return nullptr;
  int kind = 0;
  if (const std::optional<CJob> j = doc_.JobCopy(leadId)) kind = j->m_nFileType;
  return [this, kind](CSettings &edited, const CSettings &factory, int option, const std::string &title) {
    return Seams().settingsSheet(this, edited, factory, option, kind, title);
  };
}

void CWinCorvdView::OnPaste() {
  std::vector<std::string> paths;
  if (wxTheClipboard->Open()) {
    if (wxTheClipboard->IsSupported(wxDF_FILENAME)) {
      wxFileDataObject data;
      if (wxTheClipboard->GetData(data))
        for (const wxString &n : data.GetFilenames()) paths.push_back(n.utf8_string());
    }
    wxTheClipboard->Close();
  }
  if (!paths.empty()) ImportFiles(paths);
}

void CWinCorvdView::OnAdd() { AddJobsToQueue(doc_, RunAddFiles(this, doc_)); }

void CWinCorvdView::ImportFiles(const std::vector<std::string> &paths) {
  DialogFileTypePrompt prompt(this);
  ImportDroppedFiles(doc_, paths, prompt);
}
