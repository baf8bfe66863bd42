// CWinCorvdView: one queue in its child frame: a report list with a row
// per job and up to 21 columns, a status bar under it (the queue's status
// line and its pending copies), and the user's actions on the jobs: clicks
// on cells, the status message under the right button, the job menu,
// preview, dragging rows, move to top, delete, select all, dropping and
// pasting files.
//
// The generic list control of GTK draws its rows in a child window of its
// own: mouse handling binds there, and positions are in that window.  The
// drop marker is a thin child window moved over the rows (GTK 3 draws no
// XOR lines).
#pragma once
#include <wx/listctrl.h>
#include <wx/popupwin.h>
#include <wx/statusbr.h>

#include <chrono>
#include <vector>

#include "queue_doc.h"
#include "queue_list.h"

class CWCChildFrame;

// A job's message over its status cell while the right button is held: a
// tip window that paints its own background and text, so nothing of the
// row shows through.
class CMessageTip : public wxPopupWindow {
 public:
  CMessageTip(wxWindow *parent, const wxString &text);
  const wxString &Text() const { return text_; }

 private:
  void OnPaint(wxPaintEvent &);
  wxString text_;
};

class CWinCorvdView : public wxListView, public QueueView, private RowWriter {
 public:
  CWinCorvdView(wxWindow *parent, CWinCorvdDoc &doc);
  ~CWinCorvdView() override;

  // QueueView
  void OnUpdate(intptr_t hint) override;
  void ShowStatusLine(const std::string &title, const std::string &status) override;
  void ShowPendingCopies(int copies) override;
  void StoreColumns(int32_t values[kViewValues]) override;
  void RebuildList() override { OnUpdate(0); }

  // Commands.
  void OnDelete();
  void OnSelectAll();
  void OnMoveToTop();
  void OnPreview();
  void OnPaste();
  void OnAdd();
  void OnToggleColumn(int column);
  void PreviewRow(int row);
  void PreviewJob(int id);
  // Files dropped on the list.
  void ImportFiles(const std::vector<std::string> &paths);

  std::vector<int> SelectedIds() const;
  CWinCorvdDoc &Doc() { return doc_; }
  const QueueRows &Rows() const { return rows_; }
  wxStatusBar *StatusBar() { return status_; }
  void SetStatusBar(wxStatusBar *bar) { status_ = bar; }
  // The window that shows the rows and takes the mouse.
  wxWindow *RowArea();
  // A row's rectangle in RowArea's coordinates.
  wxRect RowRect(int row);
  int DragState() const { return dragState_; }
  // The job message shown under the right button; null when none shows.
  CMessageTip *MessageTip() const { return messageWindow_; }
  bool MarkerShown() const;

 private:
  // RowWriter
  void InsertRow(int row, int jobId) override;
  void DeleteRow(int row) override;
  void SetText(int row, int column, const std::string &text) override;
  void SetJobId(int row, int jobId) override;

  void ApplyColumnValues();
  // The sheet as the queue core runs it: over this window, for the kind of
  // the job that leads the edit.
  SettingsSheet Sheet(int leadId);
  int RowAt(const wxPoint &p);
  int ColumnAt(int row, const wxPoint &p);
  void OnLeftDown(wxMouseEvent &e);
  void OnLeftUp(wxMouseEvent &e);
  void OnDoubleClick(wxMouseEvent &e);
  void OnMotion(wxMouseEvent &e);
  void OnRightDown(wxMouseEvent &e);
  void OnRightUp(wxMouseEvent &e);
  // The keys of a desktop list on the rows: the arrows, Home, End and the
  // Page keys move the focus row; alone they select just it, with Shift the
  // rows from the anchor to it, with Ctrl they move the focus only (Ctrl+
  // Shift adds the rows); Space selects the focus row and Ctrl+Space adds or
  // removes it; letters find the next job whose name begins with them.
  // (The generic list's own handling loses its anchor when a letter moves.)
  void OnKey(wxKeyEvent &e);
  // The row of the next job whose name begins with what was typed, or -1.
  int FindTyped(wxChar c, int focus);
  void CellClick(int row, int column);
  // The job menu (Settings, Preview, Info) of a row, at a point of RowArea.
  void JobMenu(int row, const wxPoint &at);
  void PlaceMarker(int row, bool above);
  void HideMarker();
  void CloseMessageWindow();

  CWinCorvdDoc &doc_;
  QueueRows rows_;
  wxStatusBar *status_ = nullptr;
  wxWindow *marker_ = nullptr;
  CMessageTip *messageWindow_ = nullptr;
  int dragState_ = 0;  // 0 none, 1 pressed on a row, 2 dragging
  wxRect pressedRect_;
  int anchor_ = -1;    // where a Shift selection starts
  int keyFocus_ = -1;  // the focus row the keys left
  wxString typed_;
  std::chrono::steady_clock::time_point lastTyped_;
  int markerRow_ = -1;
  bool markerAbove_ = false;
};
