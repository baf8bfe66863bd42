// Whether the texts of a window fit their controls, as the window system
// measures them: a static text, button, check box or radio button narrower
// than its text's best size, a wrapping text shorter than its lines (as wx
// wraps a copy of it at the control's width), a drop-down list or list box
// narrower than its longest item, a notebook tab whose label cannot be seen
// whole.  For window tests (programs that include window_support.h).
#pragma once
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

inline std::string Describe(wxWindow *c) {
  return wxString(c->GetClassInfo()->GetClassName()).utf8_string() + " " + std::to_string(c->GetId()) + " \"" +
         wxControl::RemoveMnemonics(c->GetLabel()).utf8_string() + "\"";
}

// The height the text takes when wx wraps it at that width, measured on a
// copy of it in a hidden window.
inline int WrappedHeight(wxStaticText *text, int width) {
  static wxFrame *scratch = new wxFrame(nullptr, wxID_ANY, "scratch");
  auto *copy = new wxStaticText(scratch, wxID_ANY, "");
  copy->SetFont(text->GetFont());
  copy->SetLabelText(text->GetLabelText());
  copy->Wrap(width);
  const int height = copy->GetBestSize().y;
  copy->Destroy();
  return height;
}

// The x extent of each tab of a notebook on the screen, found by hit testing
// along its tab row (absent: the tab is not shown at all).
inline std::map<int, std::pair<int, int>> TabExtents(wxBookCtrlBase *book) {
  std::map<int, std::pair<int, int>> extents;
  const wxSize size = book->GetSize();
  for (int y = 0; y < size.y / 2 && extents.size() < book->GetPageCount(); ++y) {
    for (int x = 0; x < size.x; ++x) {
      long flags = 0;
      const int page = book->HitTest(wxPoint(x, y), &flags);
      if (page == wxNOT_FOUND) continue;
      auto [it, first] = extents.try_emplace(page, x, x);
      it->second.first = std::min(it->second.first, x);
      it->second.second = std::max(it->second.second, x);
    }
    if (!extents.empty()) break;  // the tab row
  }
  return extents;
}

// Every control of `window` (and of the pages of its notebooks) whose text
// is cut off, with what it has and what it needs.
inline std::vector<std::string> TextsCutOff(wxWindow *window) {
  std::vector<std::string> out;
  auto report = [&out](wxWindow *c, const char *what, int has, int needs) {
    if (has < needs)
      out.push_back(Describe(c) + ": " + what + " " + std::to_string(has) + " px, needs " + std::to_string(needs));
  };
  for (wxWindow *c : window->GetChildren()) {
    if (c->IsTopLevel()) continue;
    c->InvalidateBestSize();
    const wxSize size = c->GetSize();
    const bool labelled = !wxControl::RemoveMnemonics(c->GetLabel()).empty();
    if (auto *book = dynamic_cast<wxBookCtrlBase *>(c)) {
      const auto extents = TabExtents(book);
      for (size_t page = 0; page < book->GetPageCount(); ++page) {
        const wxString label = book->GetPageText(page);
        auto it = extents.find(int(page));
        const int shown = it == extents.end() ? 0 : it->second.second - it->second.first + 1;
        if (shown < book->GetTextExtent(label).x)
          out.push_back("tab \"" + label.utf8_string() + "\": " + std::to_string(shown) + " px shown, needs " +
                        std::to_string(book->GetTextExtent(label).x));
        for (const std::string &s : TextsCutOff(book->GetPage(page))) out.push_back(s);
      }
    } else if (auto *text = dynamic_cast<wxStaticText *>(c); text && labelled) {
      const int lineHeight = text->GetTextExtent("Ag").y;
      if (size.y >= 2 * lineHeight || text->GetLabelText().Contains('\n'))
        report(c, "high", size.y, WrappedHeight(text, size.x));
      else
        report(c, "wide", size.x, c->GetBestSize().x);
    } else if ((dynamic_cast<wxButton *>(c) || dynamic_cast<wxCheckBox *>(c) || dynamic_cast<wxRadioButton *>(c)) &&
               labelled) {
      report(c, "wide", size.x, c->GetBestSize().x);
    } else if (auto *combo = dynamic_cast<wxChoice *>(c); combo && combo->GetCount()) {
      report(c, "wide", size.x, c->GetBestSize().x);
    } else if (auto *list = dynamic_cast<wxListBox *>(c); list && list->GetCount()) {
      report(c, "wide", size.x, c->GetBestSize().x);
    }
  }
  return out;
}

}  // namespace testsupport
