#include "language_wx.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace language {

namespace {

const LanguageLibrary *library = nullptr;

// One XRC resource set for everything taken from the library, apart from
// wxXmlResource::Get() so that the program's own XRC (if any) is untouched.
// Without wxXRC_USE_LOCALE: the texts are already in the library's language.
wxXmlResource &Resources() {
  static wxXmlResource *res = [] {
    auto *r = new wxXmlResource(wxXRC_NO_RELOADING);
    r->InitAllHandlers();
    return r;
  }();
  return *res;
}

// What the XRC templates carry beyond what wx reads: a page's caption and the
// edit each spin control is attached to.
struct TemplateExtras {
  wxString topClass;  // class of the document's object: wxDialog, wxPanel, wxMenuBar, wxMenu
  wxString title;
  std::vector<std::pair<int, int>> buddies;  // spin id, edit id
};
std::map<std::pair<unsigned, unsigned>, TemplateExtras> extras;

// Tells XRC the window id of each menu item's command before the menu is
// made (XRC would otherwise take the number itself, which wx refuses).
bool RegisterMenuCommands(wxXmlNode *node) {
  for (wxXmlNode *n = node->GetChildren(); n; n = n->GetNext()) {
    if (n->GetType() != wxXML_ELEMENT_NODE) continue;
    unsigned long command = 0;
    if (n->GetAttribute("class") == "wxMenuItem" && n->GetAttribute("name").ToULong(&command)) {
      int id = WindowIdOfCommand(unsigned(command));
      if (id <= 0 || wxXmlResource::GetXRCID(n->GetAttribute("name"), id) != id) return false;
    }
    if (!RegisterMenuCommands(n)) return false;
  }
  return true;
}

// Loads resource (type, id) into the resource set once; false when the
// library has no such resource, it is not a well-formed XRC document, or its
// object is not of the class the caller wants.
bool EnsureLoaded(unsigned type, unsigned id, const char *wantedClass) {
  auto key = std::make_pair(type, id);
  if (auto it = extras.find(key); it != extras.end()) return it->second.topClass == wantedClass;
  if (!library) return false;
  std::span<const uint8_t> bytes = library->Resource(type, id);
  if (bytes.empty()) return false;
  wxMemoryInputStream in(bytes.data(), bytes.size());
  auto doc = std::make_unique<wxXmlDocument>();
  if (!doc->Load(in, "UTF-8") || !doc->GetRoot()) return false;
  TemplateExtras found;
  if (type == kLanguageMenu && !RegisterMenuCommands(doc->GetRoot())) return false;
  for (wxXmlNode *top = doc->GetRoot()->GetChildren(); top; top = top->GetNext()) {
    if (top->GetType() != wxXML_ELEMENT_NODE) continue;
    found.topClass = top->GetAttribute("class");
    for (wxXmlNode *n = top->GetChildren(); n; n = n->GetNext()) {
      if (n->GetName() == "title") found.title = n->GetNodeContent();
      if (n->GetName() != "object" || n->GetAttribute("class") != "wxSpinButton") continue;
      for (wxXmlNode *p = n->GetChildren(); p; p = p->GetNext()) {
        long spin = 0, edit = 0;
        if (p->GetName() == "buddy" && n->GetAttribute("name").ToLong(&spin) && p->GetNodeContent().ToLong(&edit))
          found.buddies.emplace_back(int(spin), int(edit));
      }
    }
  }
  wxString name = wxString::Format("language-%u-%u", type, id);
  if (!Resources().LoadDocument(doc.release(), name)) return false;
  bool wanted = found.topClass == wantedClass;
  extras[key] = std::move(found);
  return wanted;
}

// A spin control attached to its edit: a step writes the new value into the
// edit; a value typed into the edit moves the spin control with it; the up
// and down arrow keys in the edit step the spin control.
void AttachSpin(wxWindow *parent, int spinId, int editId) {
  auto *spin = dynamic_cast<wxSpinButton *>(parent->FindWindow(spinId));
  auto *edit = dynamic_cast<wxTextCtrl *>(parent->FindWindow(editId));
  if (!spin || !edit) return;
  spin->Bind(wxEVT_SPIN, [edit](wxSpinEvent &e) { edit->SetValue(wxString::Format("%d", e.GetPosition())); });
  edit->Bind(wxEVT_TEXT, [spin, edit](wxCommandEvent &e) {
    long v = 0;
    if (edit->GetValue().ToLong(&v) && v >= spin->GetMin() && v <= spin->GetMax()) spin->SetValue(int(v));
    e.Skip();
  });
  edit->Bind(wxEVT_KEY_DOWN, [spin, edit](wxKeyEvent &e) {
    int step = e.GetKeyCode() == WXK_UP ? 1 : e.GetKeyCode() == WXK_DOWN ? -1 : 0;
    if (!step) {
      e.Skip();
      return;
    }
    long v = spin->GetValue();
    long typed = 0;
    if (edit->GetValue().ToLong(&typed)) v = typed;
    long next = std::clamp<long>(v + step, spin->GetMin(), spin->GetMax());
    spin->SetValue(int(next));
    edit->SetValue(wxString::Format("%ld", next));
  });
}

void ApplyExtras(wxWindow *window, unsigned type, unsigned id) {
  const TemplateExtras &x = extras[std::make_pair(type, id)];
  for (auto [spin, edit] : x.buddies) AttachSpin(window, spin, edit);
}

void EndWith(wxDialog *dialog, int code) {
  if (dialog->IsModal())
    dialog->EndModal(code);
  else {
    dialog->SetReturnCode(code);
    dialog->Hide();
  }
}

// Serves the library's bitmaps to the XRC templates' pictures, which name
// them "language-bitmap-<id>".
class LanguageArtProvider : public wxArtProvider {
 protected:
  wxBitmap CreateBitmap(const wxArtID &artId, const wxArtClient &, const wxSize &) override {
    unsigned long id = 0;
    wxString rest;
    if (!artId.StartsWith("language-bitmap-", &rest) || !rest.ToULong(&id)) return wxNullBitmap;
    return LoadBitmap(unsigned(id));
  }
};

wxImage DecodeImage(unsigned type, unsigned id) {
  if (!library) return {};
  std::span<const uint8_t> bytes = library->Resource(type, id);
  if (bytes.empty()) return {};
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) return {};
  return image;
}

}  // namespace

int WindowIdOfCommand(unsigned command) {
  return (command > 0x8000 && command < 0x8000 + 0x7FFF) ? int(command - 0x8000) : 0;
}

unsigned CommandOfWindowId(int id) { return (id > 0 && id < 0x7FFF) ? unsigned(id) + 0x8000 : 0; }

void AttachWindowResources(const LanguageLibrary *lib) {
  static bool artPushed = false;
  if (lib != library) {
    // Templates of another library must not be served from the old one.
    for (const auto &entry : extras)
      Resources().Unload(wxString::Format("language-%u-%u", entry.first.first, entry.first.second));
    extras.clear();
  }
  library = lib;
  if (!artPushed) {
    wxArtProvider::Push(new LanguageArtProvider);
    artPushed = true;
  }
}

bool LoadDialog(wxDialog *dialog, wxWindow *parent, unsigned id) {
  if (!EnsureLoaded(kLanguageDialog, id, "wxDialog")) return false;
  if (!Resources().LoadDialog(dialog, parent, wxString::Format("%u", id))) return false;
  ApplyExtras(dialog, kLanguageDialog, id);
  dialog->SetAffirmativeId(kAffirmativeId);
  dialog->SetEscapeId(kEscapeId);
  // wx ends a dialog's escape button with wxID_CANCEL; here the escape
  // button's own id is the result, as the dialogs' callers expect.
  dialog->Bind(
      wxEVT_BUTTON, [dialog](wxCommandEvent &) { EndWith(dialog, kEscapeId); }, kEscapeId);
  dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent &e) {
    if (wxWindow *escape = dialog->FindWindow(kEscapeId)) {
      wxCommandEvent click(wxEVT_BUTTON, kEscapeId);
      click.SetEventObject(escape);
      escape->GetEventHandler()->ProcessEvent(click);
    } else if (e.CanVeto() || dialog->IsModal()) {
      EndWith(dialog, kEscapeId);
    } else {
      e.Skip();
    }
  });
  // The escape key on a dialog without button 2 closes it as the close box does.
  dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent &e) {
    if (e.GetKeyCode() == WXK_ESCAPE && !e.HasAnyModifiers() && !dialog->FindWindow(kEscapeId))
      EndWith(dialog, kEscapeId);
    else
      e.Skip();
  });
  return true;
}

bool LoadPage(wxPanel *panel, wxWindow *parent, unsigned id) {
  if (!EnsureLoaded(kLanguageDialog, id, "wxPanel")) return false;
  if (!Resources().LoadPanel(panel, parent, wxString::Format("%u", id))) return false;
  ApplyExtras(panel, kLanguageDialog, id);
  const wxString &title = extras[std::make_pair(unsigned(kLanguageDialog), id)].title;
  if (!title.empty()) panel->SetLabel(title);
  return true;
}

wxMenuBar *LoadMenuBar(unsigned id) {
  if (!EnsureLoaded(kLanguageMenu, id, "wxMenuBar")) return nullptr;
  return Resources().LoadMenuBar(nullptr, wxString::Format("%u", id));
}

wxMenu *LoadPopupMenu(unsigned id) {
  if (!EnsureLoaded(kLanguageMenu, id, "wxMenu")) return nullptr;
  return Resources().LoadMenu(wxString::Format("%u", id));
}

namespace {

int KeyCode(const std::string &key) {
  if (key.size() == 1) return key[0];
  if (key == "Insert") return WXK_INSERT;
  if (key == "Delete") return WXK_DELETE;
  if (key == "Backspace") return WXK_BACK;
  if (key == "Return") return WXK_RETURN;
  if (key.size() >= 2 && key[0] == 'F') return WXK_F1 + std::stoi(key.substr(1)) - 1;  // checked F1-F12
  return 0;
}

}  // namespace

wxAcceleratorTable LoadAccelerators(unsigned id) {
  if (!library) return {};
  auto entries = ParseAccelerators(library->Resource(kLanguageAccelerator, id));
  if (!entries) return {};
  std::vector<wxAcceleratorEntry> table;
  for (const AcceleratorEntry &e : *entries) {
    int flags = (e.ctrl ? wxACCEL_CTRL : 0) | (e.shift ? wxACCEL_SHIFT : 0) | (e.alt ? wxACCEL_ALT : 0);
    table.emplace_back(flags, KeyCode(e.key), WindowIdOfCommand(e.command));
  }
  return wxAcceleratorTable(int(table.size()), table.data());
}

bool LoadToolBar(wxToolBar *toolbar, unsigned id) {
  if (!library) return false;
  auto bar = ParseToolbar(library->Resource(kLanguageToolbar, id));
  if (!bar) return false;
  wxImage strip = DecodeImage(kLanguageBitmap, bar->bitmap);
  if (!strip.IsOk() || strip.GetHeight() < bar->buttonHeight) return false;
  toolbar->SetToolBitmapSize(wxSize(bar->buttonWidth, bar->buttonHeight));
  int image = 0;
  for (unsigned command : bar->commands) {
    if (command == 0) {
      toolbar->AddSeparator();
      continue;
    }
    int x = image++ * bar->buttonWidth;
    if (x + bar->buttonWidth > strip.GetWidth()) return false;  // fewer images than buttons
    wxBitmap picture(strip.GetSubImage(wxRect(x, 0, bar->buttonWidth, bar->buttonHeight)));
    wxString prompt = wxString::FromUTF8(library->Text(command));
    wxString tip = prompt.AfterFirst('\n');
    toolbar->AddTool(WindowIdOfCommand(command), tip, picture, tip.empty() ? prompt : tip);
  }
  toolbar->Realize();
  return true;
}

wxBitmap LoadBitmap(unsigned id) {
  wxImage image = DecodeImage(kLanguageBitmap, id);
  return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

wxIconBundle LoadIcons(unsigned groupId) {
  wxIconBundle bundle;
  if (!library) return bundle;
  auto ids = ParseIconGroup(library->Resource(kLanguageIconGroup, groupId));
  if (!ids) return bundle;
  for (unsigned id : *ids) {
    wxImage image = DecodeImage(kLanguageIcon, id);
    if (!image.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    bundle.AddIcon(icon);
  }
  return bundle;
}

}  // namespace language
