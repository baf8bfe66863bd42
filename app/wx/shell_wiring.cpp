/*
 * Connects the shell's hooks to the real windows and runs the general configuration command. The
 * constructor puts a lambda in each hook it serves; most build a dialog on the stack and run it
 * modally, while the preview hooks lead to the one CPreviewWindows object held here. Some lambdas
 * keep a pointer to this object, so the destructor empties the hooks again. The configuration
 * command copies the profile into a dialog and, on OK, back to the profile and then to the stores.
 */
#include "shell_wiring.h"

#include <wx/mdi.h>

#include <string>

#include "about_dlg.h"
#include "app_strings.h"
#include "app_utils.h"
#include "general_config_dlg.h"
#include "job_info_dlg.h"
#include "language_wx.h"
#include "library_folders.h"
#include "main_frame.h"
#include "platform/profile_store.h"
#include "queue_doc.h"
#include "registry_routines.h"
#include "scanner_helper_dlg.h"
#include "settings_dialogs.h"
#include "settings_sheet.h"
#include "shell_seams.h"
#include "wincorvd_app.h"

// The frame maker keeps the frame pointer for later use, so the main frame must still exist
// whenever a viewer is opened.
ShellWiring::ShellWiring(CWinCorvdApp &app, wxMDIParentFrame *frame)
    : app_(app), preview_([frame](CWinCorvdDoc *doc) -> wxFrame * {
        // The viewer is one more window inside the main frame.
        return new CWCPreviewFrame(frame, doc);
      }) {
  ShellSeams &s = Seams();
  s.settingsSheet = [](wxWindow *parent, CSettings &edited, const CSettings &factory, int option, int fileKind,
                       const std::string &title) {
    CPageMain sheet(title, parent);
    CSettings defaults = factory;  // the sheet's "Default" reads them, never writes
    return sheet.SettingsDlg(&edited, &defaults, option, fileKind) == 1;
  };
  // The document is ignored here: all queues share one sink, which tells them apart by the
  // document passed to its own calls.
  s.previewSink = [this](CWinCorvdDoc &) -> PreviewSink * { return &preview_; };
  s.about = [](wxWindow *parent) {
    CAboutDlg dlg(parent);
    dlg.ShowModal();
  };
  s.generalConfig = [this](wxWindow *parent) { RunGeneralConfiguration(app_, parent); };
  s.scannerHelper = [](wxWindow *parent) {
    CScannerHelperDlg dlg(parent);
    dlg.ShowModal();
  };
  s.jobInfo = [](wxWindow *parent, const CJob &job) {
    CJobInfoDlg dlg(parent, &job);
    dlg.Run();
  };
  // DoModal, not ShowModal: it checks the administrator rights first.
  s.bklGenerators = [](wxWindow *parent) {
    CBKLAdmin dlg(parent);
    dlg.DoModal();
  };
  s.driverConfig = [](wxWindow *parent) {
    CDriverConfigDlg dlg(parent);
    dlg.DoModal();
  };
  // Marks just the closing queue as abandoned; the previews of other queues go on.
  s.queueClosing = [this](CWinCorvdDoc &doc) { preview_.Abandon(&doc); };
}

// The hooks are emptied before preview_ is destroyed, since members go after this body has run.
// openAddress and chooseFiles are not set by the constructor and are left as they are.
ShellWiring::~ShellWiring() {
  ShellSeams &s = Seams();
  s.settingsSheet = nullptr;
  s.previewSink = nullptr;
  s.about = s.generalConfig = s.scannerHelper = s.bklGenerators = s.driverConfig = nullptr;
  s.jobInfo = nullptr;
  s.queueClosing = nullptr;
}

void ShellWiring::AbandonAll() {
  for (CWinCorvdDoc *doc : app_.Queues()) preview_.Abandon(doc);
}

void RunGeneralConfiguration(CWinCorvdApp &app, wxWindow *parent) {
  AppProfile &p = app.profile;
  CGeneralConfigDlg dlg(parent);
  dlg.m_nScanPeriod = p.scanPeriod;
  dlg.m_bAutoDelete = p.autoDelete != 0;
  dlg.m_bAutoStart = p.autoStart != 0;
  dlg.m_nRasterBuffer = p.rasterBuffer;
  dlg.m_bJobNumbers = p.jobNumbers != 0;
  dlg.m_nBlockTime = p.blockTime;
  dlg.m_bSounds = p.sounds != 0;
  dlg.m_nRotationBuffer = p.rotationBuffer;
  dlg.m_bUnattended = p.unattended != 0;
  // The dialog worked on copies, so any other answer leaves the profile and the stores unchanged.
  if (dlg.ShowModal() != language::kAffirmativeId) return;

  // Must be compared before the profile takes over the new value; afterwards both sides would be
  // equal and the views would not be updated.
  const bool numbersChanged = dlg.m_bJobNumbers != (p.jobNumbers != 0);
  p.scanPeriod = dlg.m_nScanPeriod;
  p.autoDelete = dlg.m_bAutoDelete;
  p.autoStart = dlg.m_bAutoStart;
  p.rasterBuffer = dlg.m_nRasterBuffer;
  p.jobNumbers = dlg.m_bJobNumbers;
  p.blockTime = dlg.m_nBlockTime;
  p.sounds = dlg.m_bSounds;
  p.rotationBuffer = dlg.m_nRotationBuffer;
  p.unattended = dlg.m_bUnattended;
  if (numbersChanged)
    for (CWinCorvdDoc *doc : app.Queues()) doc->UpdateAllViews(0);

  const std::string ini = WKGetWinCorvdINI();
  const std::string section = LoadAppString(kStrSectionGeneral);
  // Read from the profile after the assignments above, so the file gets the new values, each as
  // decimal text.
  const std::pair<unsigned, int> values[] = {{kStrKeyScanTime, p.scanPeriod},   {kStrKeyAutoDelete, p.autoDelete},
                                             {kStrKeyAutoStart, p.autoStart},   {kStrKeyRasterBuf, p.rasterBuffer},
                                             {kStrKeyRotBuf, p.rotationBuffer}, {kStrKeyJobNumbers, p.jobNumbers},
                                             {kStrKeyBlockTime, p.blockTime},   {kStrKeyUnattended, p.unattended}};
  for (const auto &[key, value] : values)
    platform::ProfileWrite(ini, section, LoadAppString(key), std::to_string(value));
  // The sounds setting is kept apart from the others: it goes to the registry store and not to the
  // profile file.
  RegWriteDword(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeySounds), p.sounds);
}
