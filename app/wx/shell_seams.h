// What the window shell reaches in libraries built beside it: the settings
// sheet, the preview window and the small dialogs.  Each is a hook that the
// program fills when it starts (and tests replace); an empty hook leaves its
// command without effect.  Also the hooks of things a test must not start
// for real: the web browser and the file chooser.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "queue_list.h"
#include "queue_runner.h"

class wxWindow;
class CJob;
class CWinCorvdDoc;
class CAddFilesDlg;

// The job settings sheet over parent for jobs of fileKind: edits `edited` on
// the page of `option`, `factory` being the factory values; true on OK.
using JobSettingsSheet = std::function<bool(wxWindow *parent, CSettings &edited, const CSettings &factory, int option,
                                            int fileKind, const std::string &title)>;

struct ShellSeams {
  JobSettingsSheet settingsSheet;
  std::function<PreviewSink *(CWinCorvdDoc &)> previewSink;
  std::function<void(wxWindow *)> about;
  std::function<void(wxWindow *)> generalConfig;
  std::function<void(wxWindow *)> scannerHelper;
  std::function<void(wxWindow *, const CJob &)> jobInfo;
  std::function<void(wxWindow *)> bklGenerators;
  std::function<void(wxWindow *)> driverConfig;
  // A queue's windows are going and its runners will be joined.
  std::function<void(CWinCorvdDoc &)> queueClosing;
  // Starts the system's handler for an address; the default runs xdg-open.
  std::function<void(const std::string &address)> openAddress;
  // Replaces the file chooser of the add command: fills the dialog's paths,
  // type and copies and answers true for OK.
  std::function<bool(CAddFilesDlg &)> chooseFiles;
};

ShellSeams &Seams();

// The desktop's opener of addresses and files (xdg-utils), and the default
// of openAddress: opens the address with it, and says so when it could not.
inline constexpr const char *kOpenerProgram = "/usr/bin/xdg-open";
void OpenWithDesktop(const std::string &address);

// The maker's pages the help menu opens.
inline constexpr const char *kHomePageAddress = "https://www.kestrelvision.com/";
inline constexpr const char *kTechnicalPageAddress = "https://www.kestrelvision.com/technical/";
