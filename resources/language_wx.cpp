#include "language_wx.h"

#include <dlfcn.h>
#include <wx/artprov.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/ctrlsub.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/mstream.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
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

// A spin control attached to its edit works from the value the edit shows:
// a step (an arrow of the spin control, or the up and down keys in the
// edit) writes that value plus or minus one, within the spin control's
// range, into the edit; a value typed into the edit moves the spin control
// with it, so that its arrows are greyed only at the ends of the range.
// GTK draws a spin control as an entry of its own with the arrows beside
// it, and the few pixels the entry gets show a clipped digit of its value:
// an attached spin control shows its arrows only (the value is the edit's).
// GTK is in the process already (wx loaded it); its calls are looked up
// there, so that this library needs no GTK headers of its own.
void ShowArrowsOnly(wxSpinButton *spin) {
  using NewProvider = void *(*)();
  using LoadData = int (*)(void *provider, const char *data, long length, void **error);
  using StyleOf = void *(*)(void *widget);
  using AddProvider = void (*)(void *context, void *provider, unsigned priority);
  using Unref = void (*)(void *object);
  static const auto newProvider = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
  static const auto load = reinterpret_cast<LoadData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
  static const auto styleOf = reinterpret_cast<StyleOf>(dlsym(RTLD_DEFAULT, "gtk_widget_get_style_context"));
  static const auto add = reinterpret_cast<AddProvider>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider"));
  static const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  void *widget = spin->GetHandle();
  if (!newProvider || !load || !styleOf || !add || !unref || !widget) return;
  static const char kCss[] =
      "spinbutton { color: transparent; caret-color: transparent; }"
      "spinbutton button { color: @theme_fg_color; }"
      "spinbutton button:disabled { color: @insensitive_fg_color; }";
  void *provider = newProvider();
  if (load(provider, kCss, -1, nullptr)) add(styleOf(widget), provider, 800);  // GTK_STYLE_PROVIDER_PRIORITY_USER
  unref(provider);
}

void AttachSpin(wxWindow *parent, int spinId, int editId) {
  auto *spin = dynamic_cast<wxSpinButton *>(parent->FindWindow(spinId));
  auto *edit = dynamic_cast<wxTextCtrl *>(parent->FindWindow(editId));
  if (!spin || !edit) return;
  ShowArrowsOnly(spin);
  // The edit's value as a whole number; the spin control's own when the
  // edit holds none.
  auto shown = [spin, edit] {
    double v = 0;
    return edit->GetValue().ToCDouble(&v) && std::isfinite(v) && std::fabs(v) < 1e9 ? long(std::lround(v))
                                                                                    : long(spin->GetValue());
  };
  auto follow = [spin, shown] {
    const long v = std::clamp<long>(shown(), spin->GetMin(), spin->GetMax());
    if (v != spin->GetValue()) spin->SetValue(int(v));
  };
  auto step = [spin, edit, shown, follow](int by) {
    const long next = std::clamp<long>(shown() + by, spin->GetMin(), spin->GetMax());
    edit->SetValue(wxString::Format("%ld", next));
    follow();
  };
  // The spin control reports its step before it takes its own value: the
  // direction is kept, and the value written once the step is done.
  auto direction = std::make_shared<int>(0);
  spin->Bind(wxEVT_SPIN_UP, [direction](wxSpinEvent &e) {
    *direction = 1;
    e.Skip();
  });
  spin->Bind(wxEVT_SPIN_DOWN, [direction](wxSpinEvent &e) {
    *direction = -1;
    e.Skip();
  });
  spin->Bind(wxEVT_SPIN, [direction, step, edit](wxSpinEvent &e) {
    const int by = std::exchange(*direction, 0);
    if (by)
      step(by);
    else  // a position set without a step: the edit shows it
      edit->SetValue(wxString::Format("%d", e.GetPosition()));
  });
  edit->Bind(wxEVT_TEXT, [follow](wxCommandEvent &e) {
    follow();
    e.Skip();
  });
  // A value put into the edit without an event (ChangeValue) is followed
  // before the arrows can be used.
  spin->Bind(wxEVT_UPDATE_UI, [follow](wxUpdateUIEvent &) { follow(); });
  edit->Bind(wxEVT_KEY_DOWN, [step](wxKeyEvent &e) {
    const int by = e.GetKeyCode() == WXK_UP ? 1 : e.GetKeyCode() == WXK_DOWN ? -1 : 0;
    if (by)
      step(by);
    else
      e.Skip();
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

// Room inserted along one axis of a template, at coordinates of the
// template: a coordinate at or beyond an insertion moves by its room, so a
// control across it grows and the controls beyond it move along.
class Stretch {
 public:
  void Insert(int at, int room) {
    if (room > 0) inserts_.emplace_back(at, room);
  }
  int Map(int x) const {
    int out = x;
    for (auto [at, room] : inserts_)
      if (x >= at) out += room;
    return out;
  }
  bool Empty() const { return inserts_.empty(); }

 private:
  std::vector<std::pair<int, int>> inserts_;
};

int LineHeight(wxWindow *w) { return w->GetTextExtent("Ag").y; }

// A text whose template gives it more than one line (or that has line
// breaks of its own) wraps at its width; any other stays on one line.
bool WrapsItsText(wxStaticText *text, int templateHeight) {
  return templateHeight >= 2 * LineHeight(text) || text->GetLabelText().Contains('\n');
}

// Words of a wrapping text, paragraph by paragraph.
std::vector<wxArrayString> Paragraphs(const wxString &text) {
  std::vector<wxArrayString> out;
  for (const wxString &line : wxSplit(text, '\n', '\0')) out.push_back(wxSplit(line, ' ', '\0'));
  return out;
}

// Lines the text takes at that width, broken at blanks as the window system
// breaks a wrapping label.
int WrappedLines(wxWindow *w, const wxString &text, int width) {
  int lines = 0;
  for (const wxArrayString &words : Paragraphs(text)) {
    wxString line;
    ++lines;
    for (const wxString &word : words) {
      wxString longer = line.empty() ? word : line + " " + word;
      if (!line.empty() && w->GetTextExtent(longer).x > width) {
        ++lines;
        longer = word;
      }
      line = longer;
    }
  }
  return lines;
}

int WidestWord(wxWindow *w, const wxString &text) {
  int widest = 0;
  for (const wxArrayString &words : Paragraphs(text))
    for (const wxString &word : words) widest = std::max(widest, w->GetTextExtent(word).x);
  return widest;
}

int BestWidth(wxWindow *w) {
  w->InvalidateBestSize();
  return w->GetBestSize().x;
}

// The width a control's text or items need (0: none to hold).
int NeededWidth(wxWindow *w, int templateHeight) {
  if (auto *text = dynamic_cast<wxStaticText *>(w)) {
    const wxString label = text->GetLabelText();
    if (label.empty()) return 0;
    return WrapsItsText(text, templateHeight) ? WidestWord(text, label) : BestWidth(text);
  }
  // A colour swatch is a button without text: it keeps its size.
  if (dynamic_cast<wxStaticBox *>(w) || dynamic_cast<wxCheckBox *>(w) || dynamic_cast<wxRadioButton *>(w) ||
      dynamic_cast<wxButton *>(w))
    return wxControl::RemoveMnemonics(w->GetLabel()).empty() ? 0 : BestWidth(w);
  if (auto *combo = dynamic_cast<wxChoice *>(w)) return combo->GetCount() ? BestWidth(w) : 0;
  if (auto *list = dynamic_cast<wxListBox *>(w)) return list->GetCount() ? BestWidth(w) : 0;
  return 0;
}

// A button with a text (a colour swatch has none).
bool IsPushButton(wxWindow *w) {
  return dynamic_cast<wxButton *>(w) && !wxControl::RemoveMnemonics(w->GetLabel()).empty();
}

void GrowTopLevelToFit(wxWindow *grown);

}  // namespace

void FitToTexts(wxWindow *window);

namespace {

// A window from a template keeps its texts fitted: once shown on the
// screen (where the window system measures its controls as they are drawn)
// and whenever a text or an item changed since, it is fitted again.
wxString TextsOf(wxWindow *window) {
  wxString all;
  for (wxWindow *child : window->GetChildren()) {
    all << child->GetLabel() << '\x1f';
    if (auto *items = dynamic_cast<wxItemContainerImmutable *>(child))
      for (unsigned n = 0; n < items->GetCount(); ++n) all << items->GetString(n) << '\x1e';
  }
  return all;
}

void KeepFitted(wxWindow *window) {
  auto fitted = std::make_shared<wxString>();
  window->Bind(wxEVT_IDLE, [window, fitted](wxIdleEvent &e) {
    e.Skip();
    if (!window->IsShownOnScreen()) return;
    wxString now = TextsOf(window);
    if (now == *fitted) return;
    *fitted = now;
    FitToTexts(window);
  });
}

// A page grown inside a sheet: the sheet's sizer makes room for it.
void GrowTopLevelToFit(wxWindow *grown) {
  wxWindow *top = wxGetTopLevelParent(grown);
  if (!top || top == grown || !top->GetSizer()) return;
  grown->InvalidateBestSize();
  const wxSize fits = top->GetSizer()->ComputeFittingClientSize(top);
  const wxSize has = top->GetClientSize();
  if (fits.x > has.x || fits.y > has.y) top->SetClientSize(wxSize(std::max(fits.x, has.x), std::max(fits.y, has.y)));
  top->Layout();
}

// The width a notebook needs to show every tab whole, measured on the tabs
// the window system shows: where they begin, and what a tab adds to its
// label's text (0 while no tab can be found on the screen).
int TabRowWidth(wxBookCtrlBase *book) {
  const wxSize size = book->GetSize();
  const int rows = std::min(size.y / 2, 4 * book->GetCharHeight());  // the tabs stand on top
  for (int y = 0; y < rows; ++y) {
    std::map<int, std::pair<int, int>> tabs;  // page: first and last x
    for (int x = 0; x < size.x; ++x) {
      const int page = book->HitTest(wxPoint(x, y));
      if (page == wxNOT_FOUND) continue;
      auto [it, added] = tabs.try_emplace(page, x, x);
      it->second.second = x;
    }
    if (tabs.empty()) continue;
    int start = size.x, padding = 0, texts = 0;
    for (auto [page, span] : tabs) {
      start = std::min(start, span.first);
      padding = std::max(padding, span.second - span.first + 1 - book->GetTextExtent(book->GetPageText(page)).x);
      // The hit area may be the label alone: what a tab takes is where the
      // next one begins.
      const auto next = tabs.find(page + 1);
      if (next != tabs.end())
        padding = std::max(padding, next->second.first - span.first - book->GetTextExtent(book->GetPageText(page)).x);
    }
    for (size_t page = 0; page < book->GetPageCount(); ++page)
      texts += book->GetTextExtent(book->GetPageText(page)).x + padding;
    return 2 * start + texts;
  }
  return 0;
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
  FitToTexts(dialog);
  KeepFitted(dialog);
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
  FitToTexts(panel);
  KeepFitted(panel);
  const wxString &title = extras[std::make_pair(unsigned(kLanguageDialog), id)].title;
  if (!title.empty()) panel->SetLabel(title);
  return true;
}

void FitToTexts(wxWindow *window) {
  struct Placed {
    wxWindow *control;
    wxRect rect;
    int need;
  };
  std::vector<Placed> placed;
  for (wxWindow *child : window->GetChildren()) {
    if (child->IsTopLevel()) continue;
    const wxRect r = child->GetRect();
    placed.push_back({child, r, NeededWidth(child, r.height)});
  }
  // Across: left to right by right edge, each control gets its shortfall
  // inserted at its right edge once the room inserted before is counted.
  std::sort(placed.begin(), placed.end(),
            [](const Placed &a, const Placed &b) { return a.rect.GetRight() < b.rect.GetRight(); });
  Stretch across;
  for (const Placed &p : placed) {
    const int has = across.Map(p.rect.GetRight() + 1) - across.Map(p.rect.x);
    across.Insert(p.rect.GetRight() + 1, p.need - has);
  }
  // Push buttons side by side (on one row, no more than a button's height
  // apart) stay alike: each keeps its width unless its own text needs more
  // and stands at its right edge, as room another control gets where one
  // of them ends (a list above Cancel) would widen it alone.  A button
  // alone on its row stretches as any control does.
  struct Button {
    Placed *at;
    wxRect was;
  };
  std::vector<Button> buttons;
  for (Placed &p : placed)
    if (IsPushButton(p.control)) buttons.push_back({&p, p.rect});
  std::sort(buttons.begin(), buttons.end(), [](const Button &a, const Button &b) {
    return std::make_pair(a.was.y, a.was.x) < std::make_pair(b.was.y, b.was.x);
  });
  auto sideBySide = [](const wxRect &left, const wxRect &right) {
    const int gap = right.x - (left.GetRight() + 1);
    return left.y == right.y && left.height == right.height && gap >= 0 && gap <= right.height;
  };
  std::set<const Placed *> inRow;
  for (size_t k = 1; k < buttons.size(); ++k)
    if (sideBySide(buttons[k - 1].was, buttons[k].was)) inRow.insert({buttons[k - 1].at, buttons[k].at});
  for (Placed &p : placed) {
    const int right = across.Map(p.rect.GetRight() + 1);
    if (inRow.count(&p)) {
      p.rect.width = std::max(p.rect.width, p.need);
      p.rect.x = right - p.rect.width;
    } else {
      const int x = across.Map(p.rect.x);
      p.rect.width = right - x;
      p.rect.x = x;
    }
  }
  // Each keeps its old gap left of its right neighbour: that only ever
  // moves a button right of its own place, into room inserted between the
  // two.
  for (size_t k = buttons.size(); k-- > 1;) {
    const Button &left = buttons[k - 1], &right = buttons[k];
    if (!sideBySide(left.was, right.was)) continue;
    const int gap = right.was.x - (left.was.GetRight() + 1);
    left.at->rect.x = std::max(left.at->rect.x, right.at->rect.x - gap - left.at->rect.width);
  }
  // Down: a wrapping text as tall as its lines at its new width.
  std::sort(placed.begin(), placed.end(),
            [](const Placed &a, const Placed &b) { return a.rect.GetBottom() < b.rect.GetBottom(); });
  Stretch down;
  for (const Placed &p : placed) {
    auto *text = dynamic_cast<wxStaticText *>(p.control);
    if (!text || !WrapsItsText(text, p.rect.height)) continue;
    const int lines = WrappedLines(text, text->GetLabelText(), p.rect.width);
    const int has = down.Map(p.rect.GetBottom() + 1) - down.Map(p.rect.y);
    down.Insert(p.rect.GetBottom() + 1, lines * LineHeight(text) - has);
  }
  if (across.Empty() && down.Empty()) return;
  for (Placed &p : placed) {
    const int y = down.Map(p.rect.y);
    p.rect.height = down.Map(p.rect.GetBottom() + 1) - y;
    p.rect.y = y;
    if (p.rect != p.control->GetRect()) p.control->SetSize(p.rect);
  }
  const wxSize client = window->GetClientSize();
  const wxSize grown(across.Map(client.x), down.Map(client.y));
  if (window->IsTopLevel()) {
    window->SetClientSize(grown);
  } else {
    window->SetSize(window->GetSize() + grown - client);
    window->SetMinSize(window->GetSize());
    GrowTopLevelToFit(window);
  }
}

void KeepTabsInView(wxBookCtrlBase *book) {
  auto measured = std::make_shared<wxString>();
  book->Bind(wxEVT_IDLE, [book, measured](wxIdleEvent &e) {
    e.Skip();
    if (!book->IsShownOnScreen()) return;
    wxString now = wxString::Format("%d|", book->GetSize().x);
    for (size_t page = 0; page < book->GetPageCount(); ++page) now << book->GetPageText(page) << '\x1f';
    if (now == *measured) return;
    // Until the window system has drawn the tabs there is nothing to measure:
    // look again at the next idle time.
    const int needs = TabRowWidth(book);
    if (needs == 0) return;
    *measured = now;
    if (needs <= book->GetSize().x) return;
    book->SetMinSize(wxSize(needs, book->GetMinSize().y));
    GrowTopLevelToFit(book);
  });
}

namespace {

// A command's prompt: the status-bar text before the line feed, the tooltip
// after it (the tooltip is the whole prompt when there is no line feed).
struct Prompt {
  wxString status, tip;
};
Prompt PromptOf(unsigned command) {
  const char *text = library ? library->Lookup(command) : nullptr;
  if (!text) return {};
  const wxString prompt = wxString::FromUTF8(text);
  const wxString tip = prompt.AfterFirst('\n');
  return {prompt.BeforeFirst('\n'), tip.empty() ? prompt : tip};
}

// Every item of the menu and its submenus gets its command's status-bar
// text as its help: the frame shows it while the item is highlighted.
void SetPrompts(wxMenu *menu) {
  for (wxMenuItem *item : menu->GetMenuItems()) {
    if (wxMenu *sub = item->GetSubMenu()) {
      SetPrompts(sub);
      continue;
    }
    if (item->IsSeparator()) continue;
    const Prompt p = PromptOf(CommandOfWindowId(item->GetId()));
    if (!p.status.empty()) item->SetHelp(p.status);
  }
}

}  // namespace

wxMenuBar *LoadMenuBar(unsigned id) {
  if (!EnsureLoaded(kLanguageMenu, id, "wxMenuBar")) return nullptr;
  wxMenuBar *bar = Resources().LoadMenuBar(nullptr, wxString::Format("%u", id));
  if (bar)
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) SetPrompts(bar->GetMenu(i));
  return bar;
}

wxMenu *LoadPopupMenu(unsigned id) {
  if (!EnsureLoaded(kLanguageMenu, id, "wxMenu")) return nullptr;
  wxMenu *menu = Resources().LoadMenu(wxString::Format("%u", id));
  if (menu) SetPrompts(menu);
  return menu;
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

wxAcceleratorTable LoadAccelerators(unsigned id) { return LoadAccelerators({id}); }

wxAcceleratorTable LoadAccelerators(std::initializer_list<unsigned> ids) {
  if (!library) return {};
  std::vector<wxAcceleratorEntry> table;
  for (unsigned id : ids) {
    auto entries = ParseAccelerators(library->Resource(kLanguageAccelerator, id));
    if (!entries) continue;
    for (const AcceleratorEntry &e : *entries) {
      int flags = (e.ctrl ? wxACCEL_CTRL : 0) | (e.shift ? wxACCEL_SHIFT : 0) | (e.alt ? wxACCEL_ALT : 0);
      table.emplace_back(flags, KeyCode(e.key), WindowIdOfCommand(e.command));
    }
  }
  if (table.empty()) return {};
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
    const Prompt prompt = PromptOf(command);
    toolbar->AddTool(WindowIdOfCommand(command), prompt.tip, picture, wxNullBitmap, wxITEM_NORMAL, prompt.tip,
                     prompt.status);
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
