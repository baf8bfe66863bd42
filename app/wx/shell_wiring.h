// The program's windows joined together: fills the shell's hooks with the
// settings sheet, the preview windows, the small dialogs and the settings
// library's administration dialogs, and takes them out again.  The preview
// windows live here: a queue's preview runner holds them as its sink until
// the queue is closed.
#pragma once
#include "viewer.h"

class CWinCorvdApp;
class wxMDIParentFrame;
class wxWindow;

class ShellWiring {
 public:
  ShellWiring(CWinCorvdApp &app, wxMDIParentFrame *frame);
  // Empties the hooks again.
  ~ShellWiring();
  ShellWiring(const ShellWiring &) = delete;
  ShellWiring &operator=(const ShellWiring &) = delete;

  // Every open queue's preview stops waiting for the windows: called before
  // the queues are closed and their runners joined.
  void AbandonAll();
  CPreviewWindows &Preview() { return preview_; }

 private:
  CWinCorvdApp &app_;
  CPreviewWindows preview_;
};

// The general configuration command: the dialog on the program's values;
// OK stores them in the program, its profile file and the registry store.
void RunGeneralConfiguration(CWinCorvdApp &app, wxWindow *parent);
