/*
 * Turns file paths into queue jobs and supplies the texts and lists for the dialogs around that.
 * MakeImportJobs resolves links, settles each type by the caller's choice, by detection or by the
 * prompt, and collects the jobs. AddJobsToQueue then hands them to the document and asks it to
 * start if idle. The add dialog's folder is kept in the program's profile.
 */
#include "file_import.h"

#include <vector>

#include "app_strings.h"
#include "app_utils.h"
#include "detect.h"
#include "library_folders.h"
#include "platform/message_service.h"
#include "platform/profile_store.h"
#include "platform/system_root.h"
#include "queue_doc.h"

std::vector<FileTypeChoice> PromptTypeChoices() {
  return {{"BKL", kFileTypeBKL},
          {"KL", kFileTypeKL},
          {"TIFF", kFileTypeTIFF},
          {"TARGA", kFileTypeTarga},
          {"HPGL", kFileTypeHPGL},
          {"PSD", kFileTypePSD},
          {LoadAppString(kStrDicomedTile), kFileTypeDicomed}};
}

std::string PromptText(const std::string &fileName) {
  return "Could not auto detect file type of file " + fileName + ". Please select file type manually.";
}

std::vector<FileTypeChoice> AddFilesTypeChoices() {
  return {{LoadAppString(kStrAutodetect), -1},
          {"PSD", kFileTypePSD},
          {"TIFF", kFileTypeTIFF},
          {"TARGA", kFileTypeTarga},
          {"HPGL", kFileTypeHPGL},
          {"BKL", kFileTypeBKL},
          {"KL", kFileTypeKL},
          {"DICOM", kFileTypeDicomed}};
}

std::string AddFilesFilter() {
  struct Entry {
    unsigned text;
    const char *pattern;
  };
  static const Entry kEntries[] = {{57346, "*.*"},   {57347, "*.PSD"}, {57348, "*.TIF"},       {57349, "*.TGA"},
                                   {57452, "*.BMP"}, {57453, "*.PCX"}, {57454, "*.JPG;*.JPE"}, {57350, "*.TXT"},
                                   {57351, "*.BKL"}, {57352, "*.PKL"}, {57353, "*.KL"},        {57354, "*.TIL"}};
  std::string out;
  // Each entry gives its text with the pattern in brackets, then the pattern alone: the text
  // "Photo" with *.PSD becomes "Photo (*.PSD)|*.PSD".
  for (const Entry &e : kEntries) {
    if (!out.empty()) out += "|";
    out += LoadAppString(e.text) + " (" + e.pattern + ")|" + e.pattern;
  }
  return out;
}

namespace {

std::string BaseName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// -1 when the file opens but its type is unknown; throws when it cannot be opened.
int Detect(const std::string &path) {
  CDetect detect(path.c_str(), 0);
  int type = -1;
  return detect.GetFileType(type) ? type : -1;
}

}  // namespace

ImportResult MakeImportJobs(CWinCorvdDoc &doc, const std::vector<std::string> &paths, int forcedType, int copies,
                            FileTypePrompt &prompt) {
  ImportResult result;
  int showOnce = 1;
  for (std::string path : paths) {
    char target[kMaxPath];
    // The loop works on a copy of the path, since a resolved link replaces it; when resolving
    // fails or yields nothing, the given path stays.
    if (WKResolveIt(nullptr, path.c_str(), target) == kResultOk && target[0]) path = target;
    int type = forcedType;
    try {
      // A forced type skips detection and with it the prompt.
      if (type < 0) type = Detect(path);
      if (type < 0) {
        const int answer = prompt.Ask(&type, BaseName(path));
        if (answer == FileTypePrompt::kAbort) {
          result.aborted = true;
          // The jobs made so far go back with the flag set, and the caller decides whether to keep
          // them; ImportDroppedFiles drops them.
          return result;
        }
        // An answer other than kOk, or kOk without a type, passes by this file only.
        if (answer != FileTypePrompt::kOk || type < 0) continue;
      }
      CJob job = doc.MakeJob(type, BaseName(path), path, showOnce);
      job.m_bOwnsFiles = 0;  // the user's file, where it lies
      // A count of 1 leaves the copies that MakeJob set.
      if (copies != 1) job.m_settings.m_nCopies = copies;
      result.jobs.push_back(job);
    } catch (const platform::FileException &) {
      // Caught inside the loop, so one file that fails does not stop those after it.
      platform::ShowMessage("Error opening file " + path, LoadAppString(kStrProgramTitle));
    }
  }
  return result;
}

void AddJobsToQueue(CWinCorvdDoc &doc, std::vector<CJob> jobs) {
  if (jobs.empty())
    doc.UpdateAllViews(0);
  else
    doc.AddJobs(std::move(jobs), true);
  // Reached with an empty list too, and only after the new jobs have been handed over.
  doc.StartIfIdle();
}

int ImportDroppedFiles(CWinCorvdDoc &doc, const std::vector<std::string> &paths, FileTypePrompt &prompt) {
  ImportResult r = MakeImportJobs(doc, paths, -1, 1, prompt);
  if (r.aborted) r.jobs.clear();
  // Counted before the move, after which the vector's contents can no longer be relied on.
  const int n = int(r.jobs.size());
  AddJobsToQueue(doc, std::move(r.jobs));
  return n;
}

std::string AddFilesFolder() {
  // Nothing stored yet: the user's home folder, with its trailing slash.
  // No home folder at all: "/".
  const std::string home = platform::HomeFolder();
  return platform::ProfileString(WKGetWinCorvdINI(), LoadAppString(kStrSectionGeneral), LoadAppString(kStrKeyAddPath),
                                 home.empty() || home.back() != '/' ? home + '/' : home);
}

void StoreAddFilesFolder(const std::string &folder) {
  std::string f = folder;
  // The stored folder always ends in a slash; an empty one becomes "/".
  if (f.empty() || f.back() != '/') f += '/';
  platform::ProfileWrite(WKGetWinCorvdINI(), LoadAppString(kStrSectionGeneral), LoadAppString(kStrKeyAddPath), f);
}
