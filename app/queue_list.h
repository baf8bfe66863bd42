// What the queue list view shows and what its actions do to the queue,
// without a window: the 21 columns and their stored values, the row texts,
// the row rebuild keyed by job id, and the actions on selected jobs (hold
// toggle, delete, settings edit, drag reorder, move to top, preview).
//
// Column values (the queue document's 21 view values): bits 0-14 the width
// in pixels, bit 15 set when the column is hidden; -1 in a new queue.
//
// Every action takes job ids, never pointers, and looks the jobs up again
// under the job-list lock; no message is shown while the lock is held.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job.h"
#include "queue_doc.h"

inline constexpr int kColumns = kViewValues;
inline constexpr int32_t kColumnHidden = 0x8000;
inline constexpr int kMaxColumnWidth = 300;
inline constexpr int kNoOption = 255;

struct ColumnSpec {
  unsigned header;  // language string
  int option;       // CSettings option shown (and edited on a click), or kNoOption
  bool shown;       // in a new queue
  unsigned toggle;  // command that shows or hides it; 0 none
  const char *sample;
};
extern const std::array<ColumnSpec, kColumns> kColumnTable;

inline constexpr int kColumnType = 1, kColumnSize = 2, kColumnStatus = 3, kColumnTime = 4, kColumnCopies = 7;

// The option a click on the column edits; kNoOption for the others.
int OptionOfColumn(int column);
// The column a toggle command belongs to; -1 for none.
int ColumnOfToggle(unsigned command);

// The values of a new window: -1 becomes the measured width (measure gives
// the text width of a string); columns hidden by default get bit 15 whatever
// was stored.
void PrepareColumnValues(int32_t values[kColumns], const std::function<int(const std::string &)> &measure);
// The width to show a column with.
int ShownWidth(int32_t value);
// The list's widths back into the values; a column of width 0 keeps its
// stored width, hidden.
void StoreColumnValues(int32_t values[kColumns], const int widths[kColumns]);
// Shows a hidden column or hides a shown one (after StoreColumnValues).
void ToggleColumnValue(int32_t values[kColumns], int column);

// The texts of a job's row; row counts from 0.
std::array<std::string, kColumns> RowTexts(const CJob &job, int row, bool jobNumbers);

// The list control as the rebuild writes into it.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void InsertRow(int row, int jobId) = 0;
  virtual void DeleteRow(int row) = 0;
  virtual void SetText(int row, int column, const std::string &text) = 0;
  virtual void SetJobId(int row, int jobId) = 0;
};

// The rows shown, with their texts, so that a rebuild writes only what changed.
class QueueRows {
 public:
  // Rebuilds from the jobs in list order: rows of ids below the job's are
  // deleted, the job's row is updated or inserted, rows after the last job
  // are deleted.  Answers the number of cell texts written.
  int Rebuild(const std::vector<CJob> &jobs, bool jobNumbers, RowWriter &list);
  int Count() const { return int(rows_.size()); }
  int JobIdAt(int row) const { return rows_.at(size_t(row)).id; }
  int RowOf(int jobId) const;
  // The text last written to a cell.
  const std::string &TextAt(int row, int column) const { return rows_.at(size_t(row)).texts.at(size_t(column)); }
  void Clear() { rows_.clear(); }

 private:
  struct Row {
    int id;
    std::array<std::string, kColumns> texts;
  };
  std::vector<Row> rows_;
};

// Column under x: widths of columns 0..20 in order, x relative to the left
// edge of the row; -1 in column 0 or right of the last.
int HitColumn(const int widths[kColumns], int x);

// The actions.  ids are in row order.
// Status cell: the first job Waiting or Printing puts the set on Hold, else
// back to Waiting from the start; then start-if-idle.  Printing jobs are
// left as they are.
void ToggleHold(CWinCorvdDoc &doc, const std::vector<int> &ids);
// Removes the jobs with their files; a job the runner or a preview is
// working on stays.  Answers the number kept.
int DeleteJobs(CWinCorvdDoc &doc, const std::vector<int> &ids);
// Refusal of reordering while a runner works on the queue.
bool QueueBusyForMoves(CWinCorvdDoc &doc);
// The drop of a drag: rows before dropIndex that are not selected go first,
// then the selected jobs, then the rest; ids stay ascending.  False (nothing
// moved) while the queue is busy.
bool DropSelected(CWinCorvdDoc &doc, const std::vector<int> &selectedIds, int dropIndex);
// The selected jobs to the head, ids counting up from first - n - 1 where
// first is the id of the first job.  False while the queue is busy.
bool MoveToTop(CWinCorvdDoc &doc, const std::vector<int> &selectedIds);

// The settings sheet as the view opens it: edits `edited` on the page of
// `option`, with `factory` as factory values; true on OK.
using SettingsSheet =
    std::function<bool(CSettings &edited, const CSettings &factory, int option, const std::string &title)>;
// Copies into target every value the user changed (edited against
// reference) that applies to a job of kind jobType.
void ApplyChangedSettings(CSettings &target, const CSettings &edited, const CSettings &reference, int jobType,
                          int modelType);
// Edits the option for the jobs ids; the first is the model.  The sheet runs
// with no lock held; the jobs are looked up again afterwards, and those gone
// or Printing meanwhile are left out.  False when nothing was changed.
bool EditJobSettings(CWinCorvdDoc &doc, const std::vector<int> &ids, int option, const SettingsSheet &sheet);

// Preview of one job: the external viewer for rasters, the engine for pages,
// by the job's type (and, for a BKL page, whether its file holds a raster).
enum class PreviewRoute { kViewer, kEngine, kNone, kUnreadable };
PreviewRoute PreviewRouteOf(const CJob &job);
// The viewer's arguments: the frame options (none for BKL kinds) and the
// file, each one argument.
std::vector<std::string> ViewerArguments(const CJob &job);
// The viewer program: BKLView beside the program unless set otherwise.
std::string &ViewerProgram();
// Runs the preview of the job (messages 40037 and 40035 as the case is,
// and 40059 when the viewer cannot be started); false when nothing was
// started.
bool LaunchPreview(CWinCorvdDoc &doc, int jobId);
// Starts a program outside the system (the viewer, the desktop's opener)
// that runs on its own; when it cannot be started, the user is told which
// one (40059).  False then.  handOn: a descriptor the program gets open
// under the same number (see platform::StartProgram).
bool StartOutsideProgram(const std::string &program, const std::vector<std::string> &args, int handOn = -1);
// Opens a file or an address for the user with the first of the programs
// (the desktop's opener, text viewers) that starts and ends with success,
// each given it as its one argument.  The programs are waited for on a
// thread of their own, never on the caller's; when none opened it, the
// user is told which file or address could not be opened (57492).
void OpenForUser(const std::string &address, const std::vector<std::string> &programs);
