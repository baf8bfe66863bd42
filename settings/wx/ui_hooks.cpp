#include "ui_hooks.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/colordlg.h>
#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/init.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "language_client.h"
#include "language_wx.h"
#include "library_startup.h"
#include "message_box.h"
#include "platform/message_service.h"
#include "system_utils.h"

namespace settingsui {
namespace {

std::mutex g_hookMutex;
ColorChooser g_colorChooser;
FolderChooser g_folderChooser;

bool RunColorDialog(wxWindow *parent, uint32_t &color) {
  wxColourData data;
  data.SetColour(wxColour(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
  wxColourDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  const wxColour c = dialog.GetColourData().GetColour();
  color = uint32_t(c.Red()) | uint32_t(c.Green()) << 8 | uint32_t(c.Blue()) << 16;
  return true;
}

constexpr unsigned kSelectText = 57412;        // "Select"
constexpr unsigned kApplicationTitle = 57344;  // "WinCorvad32"

// The folder picker: the system's folder chooser, whose affirmative button
// reads "Select".
bool RunFolderDialog(wxWindow *parent, const std::string &title, std::string &folder) {
  wxDirDialog dialog(parent, wxString::FromUTF8(title), wxString::FromUTF8(folder), wxDD_DEFAULT_STYLE);
  RelabelAffirmative(dialog, wxString::FromUTF8(LoadResString(kSelectText)));
  if (dialog.ShowModal() != wxID_OK) return false;
  folder = dialog.GetPath().utf8_string();
  return true;
}

// Whether a session bus answers at one of the addresses GLib would use: the
// address list of DBUS_SESSION_BUS_ADDRESS, or else the user's bus socket in
// the runtime folder.  Addresses of other kinds than a local socket cannot
// be tried here and count as reachable: the user named them.
bool SessionBusReachable() {
  std::string addresses;
  if (const char *named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) {
    addresses = named;
  } else if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    addresses = std::string("unix:path=") + runtime + "/bus";
  } else {
    return false;
  }
  size_t start = 0;
  while (start <= addresses.size()) {
    size_t end = addresses.find(';', start);
    if (end == std::string::npos) end = addresses.size();
    const std::string address = addresses.substr(start, end - start);
    start = end + 1;
    if (address.empty()) continue;
    if (address.rfind("unix:", 0) != 0) return true;
    // unix:path=/socket or unix:abstract=name, among other keys.
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    socklen_t length = 0;
    size_t key = 5;
    while (key < address.size()) {
      size_t next = address.find(',', key);
      if (next == std::string::npos) next = address.size();
      const std::string pair = address.substr(key, next - key);
      key = next + 1;
      const bool path = pair.rfind("path=", 0) == 0, abstract = pair.rfind("abstract=", 0) == 0;
      if (!path && !abstract) continue;
      const std::string name = pair.substr(path ? 5 : 9);
      if (name.empty() || name.size() + 1 >= sizeof where.sun_path) break;
      std::memcpy(where.sun_path + (abstract ? 1 : 0), name.data(), name.size());
      length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + 1);
      break;
    }
    if (!length) continue;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    const bool answered = connect(s, reinterpret_cast<const sockaddr *>(&where), length) == 0;
    close(s);
    if (answered) return true;
  }
  return false;
}

}  // namespace

void ChooseSettingsStore() {
  if (const char *chosen = std::getenv("GSETTINGS_BACKEND"); chosen && *chosen) return;
  if (!SessionBusReachable()) setenv("GSETTINGS_BACKEND", "memory", 1);
}

// wx shows GTK's own choosers and offers no way to name their buttons: the
// affirmative one is relabelled through the dialog's GTK handle.  GTK is
// in the process already (wx loaded it); its two calls are looked up there,
// so that this library needs no GTK headers of its own.
void RelabelAffirmative(wxDialog &dialog, const wxString &label) {
  using WidgetForResponse = void *(*)(void *dialog, int response);
  using SetButtonLabel = void (*)(void *button, const char *label);
  constexpr int kGtkResponseAccept = -3;
  auto widgetFor = reinterpret_cast<WidgetForResponse>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_widget_for_response"));
  auto setLabel = reinterpret_cast<SetButtonLabel>(dlsym(RTLD_DEFAULT, "gtk_button_set_label"));
  void *handle = dialog.GetHandle();
  if (!widgetFor || !setLabel || !handle) return;
  if (void *button = widgetFor(handle, kGtkResponseAccept)) setLabel(button, label.utf8_str());
}

int ShowMessageBox(const platform::MessageRequest &m) {
  // A box without a caption of its own carries the program's title.
  std::string caption = m.caption;
  if (caption.empty()) {
    const language::LanguageLibrary *library = language::Current();
    const char *title = library ? library->Lookup(kApplicationTitle) : nullptr;
    caption = title ? title : "";
  }
  MessageBoxDialog box(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, m, wxString::FromUTF8(caption));
  return box.Run();
}

ColorChooser SetColorChooser(ColorChooser chooser) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  std::swap(g_colorChooser, chooser);
  return chooser;
}

FolderChooser SetFolderChooser(FolderChooser chooser) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  std::swap(g_folderChooser, chooser);
  return chooser;
}

bool ChooseColor(wxWindow *parent, uint32_t &color) {
  ColorChooser chooser;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    chooser = g_colorChooser;
  }
  return chooser ? chooser(parent, color) : RunColorDialog(parent, color);
}

bool ChooseFolder(wxWindow *parent, const std::string &title, std::string &folder) {
  FolderChooser chooser;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    chooser = g_folderChooser;
  }
  return chooser ? chooser(parent, title, folder) : RunFolderDialog(parent, title, folder);
}

bool PrepareWindows() {
  if (!wxTheApp) {
    // A host with no wx application (the printer driver's user interface):
    // the library makes one for the rest of the process; GTK cannot be
    // started twice, so it is never taken down.
    static bool started = [] {
      ChooseSettingsStore();
      static int argc = 1;
      static char name[] = "WCLib";
      static char *argv[] = {name, nullptr};
      wxApp::SetInstance(new wxApp);
      return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }();
    if (!started) return false;
  }
  if (!language::Current()) CreateDynLinkLibrary();
  const language::LanguageLibrary *library = language::Current();
  if (!library) return false;
  language::AttachWindowResources(library);
  return true;
}

MessageBoxes::MessageBoxes() {
  platform::MessageHandler before = platform::SetMessageHandler(ShowMessageBox);
  if (before) {
    platform::SetMessageHandler(std::move(before));  // the host shows its own
  } else {
    m_installed = true;
  }
}

MessageBoxes::~MessageBoxes() {
  if (m_installed) platform::SetMessageHandler(nullptr);
}

bool RefuseRange(wxWindow *control, double low, double high, bool whole) {
  const wxString text = whole ? wxString::Format("Please enter an integer between %ld and %ld.", long(low), long(high))
                              : wxString::Format("Please enter a number between %g and %g.", low, high);
  platform::ShowMessage(text.utf8_string(), "", platform::kMbOk | platform::kMbIconWarning);
  if (control) control->SetFocus();
  return false;
}

void PaintSwatch(wxWindow *swatch, uint32_t color) {
  auto *button = dynamic_cast<wxButton *>(swatch);
  if (!button) return;
  const wxSize size = button->GetClientSize();
  const int w = std::max(size.x - 8, 4), h = std::max(size.y - 8, 4);
  wxBitmap bitmap(w, h, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF)));
    dc.DrawRectangle(0, 0, w, h);
    // Sunken: shadow along the top and left, light along the bottom and right.
    dc.SetPen(wxPen(wxColour(128, 128, 128)));
    dc.DrawLine(0, 0, w - 1, 0);
    dc.DrawLine(0, 0, 0, h - 1);
    dc.SetPen(wxPen(*wxWHITE));
    dc.DrawLine(0, h - 1, w, h - 1);
    dc.DrawLine(w - 1, 0, w - 1, h);
  }
  button->SetBitmap(bitmap);
}

}  // namespace settingsui
