/*
 * Turns a queue's jobs into list rows, and what the user does to those rows into calls on the
 * queue document. One column table drives measuring, hiding, cell texts and the option a click
 * edits. Job copies pass through RowTexts into QueueRows, which remembers the texts last written
 * and sends only differences to the RowWriter. Actions carry job ids to the document, which makes
 * the change; hold toggling and settings edits then call StartIfIdle. Moves first check that no
 * run is at work. A preview goes to an outside viewer or to the document's own preview runner.
 */
#include "queue_list.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app_strings.h"
#include "app_utils.h"
#include "detect.h"
#include "platform/message_service.h"
#include "platform/program_start.h"
#include "system_utils.h"
#include "wincorvd_app.h"

// The position in the table is the column number that stored values, widths and the kColumn
// constants use, so entries cannot be reordered alone. The first five carry no option; RowTexts
// fills those itself and takes the rest from the settings.
const std::array<ColumnSpec, kColumns> kColumnTable = {{
    {38000, kNoOption, true, 0, "XXXXXXXX.XXX"},
    {38001, kNoOption, true, 0, "TIFF"},
    {38002, kNoOption, false, 32785, "999K"},
    {38003, kNoOption, true, 0, "Waiting"},
    {38004, kNoOption, false, 32786, "00:00"},
    {38005, kOptResolution, true, 32816, "16K"},
    {38006, kOptFilm, true, 32814, "013245678901234567890132456789"},
    {38007, kOptCopies, true, 32809, "000"},
    {38008, kOptBalance, false, 32808, "r100/b100/g100"},
    {38009, kOptGamma, false, 32815, "0.500"},
    {38010, kOptExposure, false, 32813, "0"},
    {38011, kOptCropping, false, 32810, "Best Fit"},
    {38012, kOptAspect, false, 32807, "1.000"},
    {38013, kOptScale, false, 32817, "100%"},
    {38014, kOptAntiAlias, false, 32806, "none"},
    {38015, kOptPlotter, false, 32812, "HP 7550A"},
    {38016, kOptLineThickness, false, 32811, "default"},
    {38034, kOptColorMode, false, 32840, "extra"},
    {38035, kOptContrast, false, 32841, "soft"},
    {38036, kOptRotation, false, 57479, "automatic"},
    {38037, kOptInterpolation, false, 57480, "off"},
}};

// A column out of range counts as one without an option, so HitColumn's -1 can be passed straight
// in.
int OptionOfColumn(int column) {
  return column >= 0 && column < kColumns ? kColumnTable[size_t(column)].option : kNoOption;
}

// The command must not be 0: columns without a toggle hold 0, and the first of them would be the
// answer.
int ColumnOfToggle(unsigned command) {
  for (int c = 0; c < kColumns; ++c)
    if (kColumnTable[size_t(c)].toggle == command) return c;
  return -1;
}

void PrepareColumnValues(int32_t values[kColumns], const std::function<int(const std::string &)> &measure) {
  for (int c = 0; c < kColumns; ++c) {
    const ColumnSpec &column = kColumnTable[size_t(c)];
    // Only -1 is measured; a stored value keeps its width and its hidden bit.
    if (values[c] == -1) {
      // Room for the sample, the header and every text of the option's
      // fixed choices ("No anti aliasing" is longer than the sample "none").
      int widest = std::max(measure(std::string("WW") + column.sample), measure("WW" + LoadAppString(column.header)));
      if (column.option != kNoOption)
        for (const std::string &text : CSettings::ChoiceTexts(column.option))
          widest = std::max(widest, measure("WW" + text));
      // The cap keeps a very wide text out of bit 15, where it would read as a hidden column.
      values[c] = std::min(0x7FFF, widest);
    }
    // Only what the user hid among the default columns survives a restart.
    if (!column.shown) values[c] |= kColumnHidden;
  }
}

// The stored value is not changed: 500 is shown as 300, and 0x8000 + 80 as 0. An unmeasured -1 has
// bit 15 set as well and gives 0.
int ShownWidth(int32_t value) {
  if (value & kColumnHidden) return 0;
  return std::clamp(int(value & 0x7FFF), 0, kMaxColumnWidth);
}

// With 120 stored, a list width of 0 gives 0x8078: hidden, with 120 kept for when the column is
// shown again. A width above 0 replaces the old one and clears the hidden bit.
void StoreColumnValues(int32_t values[kColumns], const int widths[kColumns]) {
  for (int c = 0; c < kColumns; ++c)
    values[c] = widths[c] > 0 ? (widths[c] & 0x7FFF) : ((values[c] & 0x7FFF) | kColumnHidden);
}

// Only bit 15 flips, so the width survives hiding. The -1 of ColumnOfToggle is ignored.
void ToggleColumnValue(int32_t values[kColumns], int column) {
  if (column < 0 || column >= kColumns) return;
  values[column] ^= kColumnHidden;
}

std::array<std::string, kColumns> RowTexts(const CJob &job, int row, bool jobNumbers) {
  std::array<std::string, kColumns> t;
  // The number is part of the text, so a job deleted further up changes this cell in the rows
  // below it and Rebuild writes them again.
  t[0] = (jobNumbers ? std::to_string(row + 1) + " - " : std::string()) + job.m_strName;
  t[kColumnType] = job.TypeName();
  t[kColumnSize] = job.m_strSize;
  t[kColumnStatus] = job.StatusText();
  t[kColumnTime] = job.TimeText();
  for (int c = 5; c < kColumns; ++c) t[size_t(c)] = job.m_settings.GetText(OptionOfColumn(c), job.m_nFileType);
  // Must follow the loop, which puts the number of copies into this cell: "3" with one copy done
  // becomes "1/3".
  t[kColumnCopies] = std::to_string(job.m_nCopiesDone) + "/" + t[kColumnCopies];
  return t;
}

// Merges two sequences that must both ascend by id, with i as the row reached in both. Rows 1, 2,
// 4 against jobs 2, 3, 4: row 1 is deleted, 2 compared, 3 inserted before 4, and 4 compared. The
// control must hold the same rows as rows_; whoever empties it must call Clear too, or unchanged
// texts would not be written again.
int QueueRows::Rebuild(const std::vector<CJob> &jobs, bool jobNumbers, RowWriter &list) {
  int written = 0;
  size_t i = 0;
  for (const CJob &job : jobs) {
    // i stays where it is, since the next row moves up into the place of the deleted one.
    while (i < rows_.size() && rows_[i].id < job.m_nId) {
      list.DeleteRow(int(i));
      rows_.erase(rows_.begin() + long(i));
    }
    const std::array<std::string, kColumns> texts = RowTexts(job, int(i), jobNumbers);
    if (i < rows_.size() && rows_[i].id == job.m_nId) {
      for (int c = 0; c < kColumns; ++c) {
        if (rows_[i].texts[size_t(c)] == texts[size_t(c)]) continue;
        list.SetText(int(i), c, texts[size_t(c)]);
        ++written;
      }
      rows_[i].texts = texts;
    } else {
      // The control needs the row before its texts can be set; rows_ gets it at the same index, so
      // both stay in step.
      list.InsertRow(int(i), job.m_nId);
      rows_.insert(rows_.begin() + long(i), Row{job.m_nId, texts});
      for (int c = 0; c < kColumns; ++c) list.SetText(int(i), c, texts[size_t(c)]);
      list.SetJobId(int(i), job.m_nId);
      written += kColumns;
    }
    ++i;
  }
  // Deleting from the end leaves the indexes of the other rows unchanged.
  while (rows_.size() > i) {
    list.DeleteRow(int(rows_.size() - 1));
    rows_.pop_back();
  }
  return written;
}

int QueueRows::RowOf(int jobId) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].id == jobId) return int(r);
  return -1;
}

// A column of width 0 is never hit: with widths 100, 50, 0, 60, an x of 149 gives column 1 and 150
// gives column 3.
int HitColumn(const int widths[kColumns], int x) {
  int left = widths[0];
  if (x < left) return -1;
  for (int c = 1; c < kColumns; ++c) {
    if (x < left + widths[c]) return c;
    left += widths[c];
  }
  return -1;
}

namespace {

void ShowProgramMessage(unsigned id) { platform::ShowMessage(LoadAppString(id), LoadAppString(kStrProgramTitle)); }

}  // namespace

void ToggleHold(CWinCorvdDoc &doc, const std::vector<int> &ids) {
  if (ids.empty()) return;
  const std::optional<CJob> first = doc.JobCopy(ids.front());
  if (!first) return;
  // The first job decides for the whole selection, so a mixed one ends up going the same way. If
  // that job is gone, nothing is done for the others either.
  const bool release = !(first->m_nStatus == kJobWaiting || first->m_nStatus == kJobPrinting);
  if (release) {
    doc.m_runner.ClearStatus();
    doc.ReleaseJobs(ids);
  } else {
    doc.HoldJobs(ids);
  }
  doc.StartIfIdle();
}

// The messages come after RemoveJobs has returned, one for each job kept.
int DeleteJobs(CWinCorvdDoc &doc, const std::vector<int> &ids) {
  const int kept = doc.RemoveJobs(ids, true);
  for (int k = 0; k < kept; ++k) ShowProgramMessage(kMsgActiveJobKept);
  return kept;
}

bool QueueBusyForMoves(CWinCorvdDoc &doc) {
  const int s = doc.State();
  // A runner that is still between jobs holds a job of the list too.
  return s == kQueueExposing || s == kQueueWaitingForOther || s == kQueueWaitingForMore || doc.m_runner.Running();
}

bool DropSelected(CWinCorvdDoc &doc, const std::vector<int> &selectedIds, int dropIndex) {
  if (QueueBusyForMoves(doc)) {
    ShowProgramMessage(kMsgQueueBusy);
    return false;
  }
  // True says that the drop was handed on, not that the order changed.
  doc.DropJobs(selectedIds, dropIndex);
  return true;
}

bool MoveToTop(CWinCorvdDoc &doc, const std::vector<int> &selectedIds) {
  if (QueueBusyForMoves(doc)) {
    ShowProgramMessage(kMsgQueueBusy);
    return false;
  }
  // Here false can also be the document's own answer, and then no message was shown.
  return doc.MoveJobsToTop(selectedIds);
}

// Only differences between e and r reach t. If the sheet changed copies from 2 to 5, a job with 3
// gets 5; if it changed only gamma, that job keeps its 3.
void ApplyChangedSettings(CSettings &t, const CSettings &e, const CSettings &r, int type, int model) {
  auto available = [&](int option) { return CSettings::OptionAvailable(option, type, model); };
  const bool filmChanged = e.m_strKCFFile != r.m_strKCFFile || e.m_nFilm != r.m_nFilm;
  // Film and resolution travel together: a change of either brings the film fields, and the
  // resolution too where the job has that option. A changed resolution that the job's kind lacks
  // brings neither.
  if ((e.m_nResolution != r.m_nResolution && available(kOptResolution)) ||
      (filmChanged && e.m_nResolution == r.m_nResolution)) {
    if (available(kOptResolution)) t.m_nResolution = e.m_nResolution;
    t.m_strKCFFile = e.m_strKCFFile;
    t.m_strFilmTitle = e.m_strFilmTitle;
    t.m_nFilm = e.m_nFilm;
  }
  // One table for the options that are a single value.
  struct Field {
    int option;
    int CSettings::*member;
  };
  static const Field kFields[] = {
      {kOptCopies, &CSettings::m_nCopies},       {kOptAntiAlias, &CSettings::m_nAntiAlias},
      {kOptExposure, &CSettings::m_nExposure},   {kOptGamma, &CSettings::m_nGamma},
      {kOptCropping, &CSettings::m_nCropping},   {kOptScale, &CSettings::m_nScale},
      {kOptPlotter, &CSettings::m_nPlotter},     {kOptLineThickness, &CSettings::m_nLineThickness},
      {kOptColorMode, &CSettings::m_nColorMode}, {kOptContrast, &CSettings::m_nContrast},
      {kOptRotation, &CSettings::m_nRotation},   {kOptInterpolation, &CSettings::m_nInterpolation},
  };
  // Each option is checked for this job's own kind, as the selection may mix kinds.
  for (const Field &f : kFields)
    if (e.*f.member != r.*f.member && available(f.option)) t.*f.member = e.*f.member;
  // The three colours are one option: a change of red alone also copies green and blue.
  if ((e.m_nRed != r.m_nRed || e.m_nGreen != r.m_nGreen || e.m_nBlue != r.m_nBlue) && available(kOptBalance))
    t.m_nRed = e.m_nRed, t.m_nGreen = e.m_nGreen, t.m_nBlue = e.m_nBlue;
  if (e.m_dAspect != r.m_dAspect && available(kOptAspect)) t.m_dAspect = e.m_dAspect;
  if (e.m_dwBackground != r.m_dwBackground && available(kOptBackground)) t.m_dwBackground = e.m_dwBackground;
  if (!std::equal(std::begin(e.m_dwPens), std::end(e.m_dwPens), std::begin(r.m_dwPens)) && available(kOptPens))
    std::copy(std::begin(e.m_dwPens), std::end(e.m_dwPens), std::begin(t.m_dwPens));
  // No availability check here: the output flag and its path go as a pair to any kind of job.
  if (e.m_bRasterToFile != r.m_bRasterToFile || e.m_strRasterPath != r.m_strRasterPath) {
    t.m_bRasterToFile = e.m_bRasterToFile;
    t.m_strRasterPath = e.m_strRasterPath;
  }
}

bool EditJobSettings(CWinCorvdDoc &doc, const std::vector<int> &ids, int option, const SettingsSheet &sheet) {
  // Columns without an option (type, size, time) edit nothing.
  if (ids.empty() || !sheet || option < 0 || option > kOptInterpolation) return false;
  const std::optional<CJob> first = doc.JobCopy(ids.front());
  if (!first || !CSettings::OptionAvailable(option, first->m_nFileType, doc.m_nModelType)) return false;
  CSettings edited = first->m_settings;
  // Both copies start equal, so whatever differs after the sheet is the user's doing.
  const CSettings reference = first->m_settings;
  const CSettings factory = doc.Defaults(first->m_nFileType);
  // The sheet is modal: events run meanwhile and may delete these jobs.
  if (!sheet(edited, factory, option, LoadAppString(kStrSetJobOptions))) return false;
  const int model = doc.m_nModelType;
  doc.ChangeJobSettings(
      ids, [&](CSettings &settings, int type) { ApplyChangedSettings(settings, edited, reference, type, model); });
  doc.StartIfIdle();
  return true;
}

PreviewRoute PreviewRouteOf(const CJob &job) {
  // By the job's own type: a file taken from a drop box has a name of the
  // queue's ("p.ti~"), and a file opened by descriptor none at all.  Only
  // whether a BKL page holds a raster is read from the file.
  try {
    CDetect detect(job.m_strFile.c_str(), 0);
    const int type = job.m_nFileType;
    // The raster test must come before the page test: a job of a BKL type whose file holds a Targa
    // or LZW raster would otherwise go to the engine.
    const bool raster = detect.IsTargaBKL() || detect.IsLzwBKL() || type == kFileTypePSD || type == kFileTypeTIFF ||
                        type == kFileTypeTarga || type == kFileTypeJPEG || type == kFileTypePCX || type == kFileTypeBMP;
    if (raster) return PreviewRoute::kViewer;
    if (type == kFileTypeBKL || type == kFileTypePKL || type == kFileTypeKL || type == kFileTypeBKLTarga ||
        type == kFileTypeBKLCompressed)
      return PreviewRoute::kEngine;
    return PreviewRoute::kNone;
  } catch (const platform::FileException &) {
    return PreviewRoute::kUnreadable;
  }
}

std::vector<std::string> ViewerArguments(const CJob &job) {
  std::vector<std::string> args;
  const int t = job.m_nFileType;
  if (!(t == kFileTypeBKL || t == kFileTypePKL || t == kFileTypeBKLTarga || t == kFileTypeBKLCompressed)) {
    const platform::Size size = job.PixelResolution();
    const CSettings &s = job.m_settings;
    args = {"/x:" + std::to_string(size.cx),        "/y:" + std::to_string(size.cy),
            "/r:" + std::to_string(job.Rotation()), "/i:" + std::to_string(s.m_nInterpolation),
            "/c:" + std::to_string(s.m_nCropping),  "/b:" + std::to_string(s.m_dwBackground)};
  }
  // The file is one argument whatever its name holds: no command line is built.
  args.push_back(job.m_strFile);
  return args;
}

// Returned by reference so that a caller can assign another program; while it is empty,
// LaunchPreview uses the default. No lock guards it.
std::string &ViewerProgram() {
  static std::string program;
  return program;
}

bool LaunchPreview(CWinCorvdDoc &doc, int jobId) {
  doc.Save();
  const std::optional<CJob> found = doc.JobCopy(jobId);
  if (!found) return false;
  // The file is read as a run reads it: the one taken for the job, through
  // its descriptor; a file that cannot be opened or was swapped ends the
  // launch without a word, as an unreadable one does.
  JobFiles files;
  // Its path names the open descriptor, so it is good only while `files` lives.
  CJob job;
  std::string refusal;
  if (OpenJobFiles(*found, &files, &job, nullptr, &refusal) != 0) return false;
  switch (PreviewRouteOf(job)) {
    case PreviewRoute::kUnreadable: return false;
    case PreviewRoute::kNone: ShowProgramMessage(kMsgNoPreview); return false;
    case PreviewRoute::kViewer: {
      // The viewer gets the descriptor under its number and its name of it.
      const std::string program = ViewerProgram().empty() ? doc.App().programFolder + "/BKLView" : ViewerProgram();
      // `files` closes its descriptor when this function returns, by which time the viewer has
      // been started with it.
      return StartOutsideProgram(program, ViewerArguments(job), files.file.Get());
    }
    case PreviewRoute::kEngine: break;
  }
  // This only probes the lock. The preview thread must take it itself, and would time out if it
  // were still held here. Should another queue take it in between, RunPreview shows the same
  // message.
  if (!doc.App().EngineLock.try_lock_for(std::chrono::milliseconds(1))) {
    ShowProgramMessage(kMsgEngineBusy);
    return false;
  }
  doc.App().EngineLock.unlock();
  // False while an earlier preview still runs. The runner looks the job up by id and opens its
  // files again, as those opened here close on return.
  return doc.m_preview.Start(jobId, CQueueRunner::kPreview, 1);
}

// The thread works on its own copies of the arguments, because it is detached and may outlive the
// caller's. An empty list of programs leads straight to the message.
void OpenForUser(const std::string &address, const std::vector<std::string> &programs) {
  // The desktop's opener starts a handler and answers whether that worked
  // (it may wait for the handler to end): never on the window thread.  What
  // the openers print is theirs: the program says itself when none could
  // open the address.
  std::thread([address, programs] {
    for (const std::string &program : programs) {
      const platform::ProgramResult r =
          platform::StartProgram(program, {address}, true, platform::ProgramOutput::kDiscarded);
      if (r.started && r.exitCode == 0) return;
    }
    platform::ShowMessage(FormatText(LoadAppString(kMsgCannotOpen), {address}), LoadAppString(kStrProgramTitle));
  }).detach();
}

bool StartOutsideProgram(const std::string &program, const std::vector<std::string> &args, int handOn) {
  // Only the start is judged, not the exit code as in OpenForUser: a program that starts and then
  // fails is not reported.
  if (platform::StartProgram(program, args, false, platform::ProgramOutput::kShared, handOn).started) return true;
  platform::ShowMessage(FormatText(LoadAppString(kMsgCannotStart), {program}), LoadAppString(kStrProgramTitle));
  return false;
}
