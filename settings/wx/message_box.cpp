#include "message_box.h"

#include <wx/artprov.h>
#include <wx/brush.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>

#include <algorithm>
#include <memory>

namespace settingsui {
namespace {

// Room around the box's contents and between the icon and the text.
constexpr int kMargin = 12;
// A line of text holds at most this many average characters, as a reader
// likes it; narrower screens wrap narrower.
constexpr int kReadableLine = 72;

enum class MessageIcon { kNone, kError, kQuestion, kWarning, kInformation };

// A button of the box: its wx id and the answer it gives.
struct Button {
  int wxId;
  int answer;
};
constexpr Button kOk{wxID_OK, platform::kIdOk};
constexpr Button kCancel{wxID_CANCEL, platform::kIdCancel};
constexpr Button kYes{wxID_YES, platform::kIdYes};
constexpr Button kNo{wxID_NO, platform::kIdNo};

// The buttons of a style, left to right, and the escape button: the one
// Escape and the close box press, whatever the default.  Never Yes here;
// a question that asks for it gets Yes (EscapeOf).
struct StyleButtons {
  unsigned style;
  Button buttons[3];
  size_t count;
  size_t escape;
};
constexpr StyleButtons kStyleButtons[] = {
    {platform::kMbOk, {kOk}, 1, 0},
    {platform::kMbOkCancel, {kOk, kCancel}, 2, 1},
    {platform::kMbYesNoCancel, {kYes, kNo, kCancel}, 3, 2},
    {platform::kMbYesNo, {kYes, kNo}, 2, 1},
};

// The buttons of a style; a style without its own has OK alone.
const StyleButtons &ButtonsOf(unsigned style) {
  for (const StyleButtons &set : kStyleButtons)
    if (set.style == (style & 0xF)) return set;
  return kStyleButtons[0];
}

// The index of the button Escape and the close box press.
size_t EscapeOf(const StyleButtons &set, unsigned style) {
  if (style & platform::kMbEscapeYes)
    for (size_t i = 0; i < set.count; ++i)
      if (set.buttons[i].answer == platform::kIdYes) return i;
  return set.escape;
}

// The answer of a button's wx id; 0 for an id that is no button of a box.
int AnswerOf(int wxId) {
  for (const Button &button : {kOk, kCancel, kYes, kNo})
    if (button.wxId == wxId) return button.answer;
  return 0;
}

wxArtID ArtOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError: return wxART_ERROR;
    case MessageIcon::kQuestion: return wxART_QUESTION;
    case MessageIcon::kWarning: return wxART_WARNING;
    case MessageIcon::kInformation: return wxART_INFORMATION;
    case MessageIcon::kNone: break;
  }
  return wxArtID();
}

// Whether a picture shows anything: a desktop whose icon theme lacks the
// icon (or cannot read it) hands over an empty one.
bool ShowsSomething(const wxBitmap &bitmap) {
  if (!bitmap.IsOk()) return false;
  const wxImage image = bitmap.ConvertToImage();
  if (!image.HasAlpha()) return true;
  const unsigned char *alpha = image.GetAlpha();
  const int pixels = image.GetWidth() * image.GetHeight();
  int seen = 0;
  for (int i = 0; i < pixels; ++i) seen += alpha[i] > 64;
  return seen >= pixels / 16;
}

// The icon of a kind drawn here, for a desktop without one: a red disc with
// a white bar (error), an amber triangle with "!" (warning), blue discs with
// "?" (question) and "i" (information).
wxBitmap DrawnIcon(MessageIcon icon, int size) {
  wxImage image(size, size);
  image.InitAlpha();
  std::fill_n(image.GetAlpha(), size * size, 0);
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (!gc) return wxBitmap();
    const double s = size;
    gc->SetPen(*wxTRANSPARENT_PEN);
    const wxColour fill = icon == MessageIcon::kError     ? wxColour(204, 0, 0)
                          : icon == MessageIcon::kWarning ? wxColour(237, 170, 0)
                                                          : wxColour(52, 101, 164);
    gc->SetBrush(wxBrush(fill));
    if (icon == MessageIcon::kWarning) {
      wxGraphicsPath triangle = gc->CreatePath();
      triangle.MoveToPoint(s / 2, 2);
      triangle.AddLineToPoint(s - 2, s - 4);
      triangle.AddLineToPoint(2, s - 4);
      triangle.CloseSubpath();
      gc->FillPath(triangle);
    } else {
      gc->DrawEllipse(2, 2, s - 4, s - 4);
    }
    gc->SetBrush(*wxWHITE_BRUSH);
    if (icon == MessageIcon::kError) {
      gc->DrawRectangle(s * 0.25, s * 0.44, s * 0.5, s * 0.12);
    } else {
      const char *glyph = icon == MessageIcon::kWarning ? "!" : icon == MessageIcon::kQuestion ? "?" : "i";
      gc->SetFont(wxFont(wxFontInfo(wxSize(0, int(s * 0.55))).Bold()), *wxWHITE);
      double w = 0, h = 0;
      gc->GetTextExtent(glyph, &w, &h);
      gc->DrawText(glyph, (s - w) / 2, (s - h) / 2 + (icon == MessageIcon::kWarning ? s * 0.08 : 0));
    }
  }
  return wxBitmap(image);
}

// The part of the screen a window of `parent` opens on that windows may use:
// the parent's screen, else the primary one.
wxRect ScreenArea(const wxWindow *parent) { return (parent ? wxDisplay(parent) : wxDisplay()).GetClientArea(); }

// The longest start of `word` (one character at least) no wider than width.
size_t FittingPrefix(const wxWindow &window, const wxString &word, int width) {
  size_t low = 1, high = word.length();
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (window.GetTextExtent(word.Left(mid)).x <= width)
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

MessageIcon IconOfStyle(unsigned style) {
  switch (style & 0xF0) {
    case platform::kMbIconError: return MessageIcon::kError;
    case platform::kMbIconQuestion: return MessageIcon::kQuestion;
    case platform::kMbIconWarning: return MessageIcon::kWarning;
    case platform::kMbIconInformation: return MessageIcon::kInformation;
    default: return MessageIcon::kNone;
  }
}

// The text broken into lines no wider than `width` pixels in the font of
// `window`: at blanks where it can, inside a word longer than a line (a long
// path) where it must.  The text's own line breaks stay.
wxString WrapToWidth(const wxWindow &window, const wxString &text, int width) {
  auto fits = [&](const wxString &s) { return window.GetTextExtent(s).x <= width; };
  wxString out;
  wxString source = text;
  source.Replace("\r", "");
  const wxArrayString paragraphs = wxSplit(source, '\n', '\0');
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    if (p) out += '\n';
    const wxString &paragraph = paragraphs[p];
    wxString line;
    size_t at = 0;
    while (at < paragraph.length()) {
      // The next word with the blanks before it.
      const size_t start = at;
      while (at < paragraph.length() && paragraph[at] == ' ') ++at;
      while (at < paragraph.length() && paragraph[at] != ' ') ++at;
      wxString piece = paragraph.Mid(start, at - start);
      if (fits(line + piece)) {
        line += piece;
        continue;
      }
      if (!line.empty()) {
        out += line + '\n';
        line.clear();
        piece.Trim(false);  // a broken line starts with its word
      }
      while (piece.length() > 1 && !fits(piece)) {
        const size_t n = FittingPrefix(window, piece, width);
        out += piece.Left(n) + '\n';
        piece.Remove(0, n);
      }
      line = piece;
    }
    out += line;
  }
  return out;
}

}  // namespace

MessageBoxDialog::MessageBoxDialog(wxWindow *parent, const platform::MessageRequest &request, const wxString &caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  const wxRect area = ScreenArea(parent);
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *row = new wxBoxSizer(wxHORIZONTAL);

  int iconRoom = 0;
  if (const MessageIcon icon = IconOfStyle(request.style); icon != MessageIcon::kNone) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(ArtOf(icon), wxART_MESSAGE_BOX);
    if (!ShowsSomething(bitmap)) bitmap = DrawnIcon(icon, 48);
    if (bitmap.IsOk()) {
      row->Add(new wxStaticBitmap(this, wxID_ANY, bitmap), wxSizerFlags().Top().Border(wxRIGHT, kMargin));
      iconRoom = bitmap.GetWidth() + kMargin;
    }
  }

  // The text wraps at a readable width, narrower where the screen is: the
  // box with its frame stays inside the screen.
  auto *text = new wxStaticText(this, wxID_ANY, wxString());
  const int frameAllowance = 4 * kMargin;  // the window manager's border and the box's margins
  const int widest = area.width - iconRoom - 2 * kMargin - frameAllowance;
  const int width = std::max(8 * text->GetCharWidth(), std::min(kReadableLine * text->GetCharWidth(), widest));
  text->SetLabelText(WrapToWidth(*text, wxString::FromUTF8(request.text), width));

  // A text taller than the screen allows scrolls inside the box.
  const int buttonRoom = 4 * text->GetCharHeight() + 3 * kMargin;
  const int tallest = std::max(4 * text->GetCharHeight(), area.height - buttonRoom - 2 * frameAllowance);
  const wxSize textSize = text->GetBestSize();
  if (textSize.y > tallest) {
    auto *scroller = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    text->Reparent(scroller);
    auto *inner = new wxBoxSizer(wxVERTICAL);
    inner->Add(text);
    scroller->SetSizer(inner);
    scroller->SetScrollRate(0, text->GetCharHeight());
    scroller->SetMinSize(wxSize(textSize.x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), tallest));
    row->Add(scroller, wxSizerFlags(1).Expand());
  } else {
    row->Add(text, wxSizerFlags().CentreVertical());
  }
  top->Add(row, wxSizerFlags(1).Expand().Border(wxALL, kMargin));

  auto *buttons = new wxStdDialogButtonSizer;
  AddButtons(buttons, request.style);
  top->Add(buttons, wxSizerFlags().Right().Border(wxLEFT | wxRIGHT | wxBOTTOM, kMargin));
  SetSizerAndFit(top);
  FitOnScreen(area);

  // The buttons end the box with their own id (wx's own handling knows only
  // the affirmative and the escape button).  Escape and the close box press
  // the escape button: wx does that once it has the escape id.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &e) {
    if (AnswerOf(e.GetId()))
      EndModal(e.GetId());
    else
      e.Skip();
  });
}

void MessageBoxDialog::AddButtons(wxStdDialogButtonSizer *sizer, unsigned style) {
  const StyleButtons &set = ButtonsOf(style);
  SetEscapeId(set.buttons[EscapeOf(set, style)].wxId);
  SetAffirmativeId(set.buttons[0].wxId);
  const size_t chosen = (style & platform::kMbDefButton2) && set.count > 1 ? 1 : 0;
  for (size_t i = 0; i < set.count; ++i) {
    const int id = set.buttons[i].wxId;
    auto *button = new wxButton(this, id, wxGetStockLabel(id));
    sizer->AddButton(button);
    if (i == chosen) {
      button->SetDefault();
      button->SetFocus();
    }
  }
  sizer->Realize();
}

void MessageBoxDialog::FitOnScreen(const wxRect &area) {
  // Over the window it belongs to, when that shows; else in the screen's middle.
  if (GetParent() && GetParent()->IsShownOnScreen())
    CentreOnParent(wxBOTH);
  else
    CentreOnScreen(wxBOTH);
  wxRect r = GetRect();
  r.width = std::min(r.width, area.width);
  r.height = std::min(r.height, area.height);
  r.x = std::clamp(r.x, area.x, area.GetRight() + 1 - r.width);
  r.y = std::clamp(r.y, area.y, area.GetBottom() + 1 - r.height);
  SetSize(r);
}

int MessageBoxDialog::Run() {
  const int answer = AnswerOf(ShowModal());
  return answer ? answer : AnswerOf(GetEscapeId());  // ended from outside: the way out's answer
}

}  // namespace settingsui
