// The system's message box as a user meets it: Escape and the close box
// (wx's close, and openbox's close on Alt+F4) take the box's way out and
// answer Yes only on a question that asks for it; every box shows the icon of its kind, or none and no
// room for one; the longest texts of the language library wrap so that the
// box fits a 1,280 x 1,024 screen.  Screenshots go to screenshots/settings.
#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../settings_fixture.h"
#include "language_client.h"
#include "platform/message_service.h"
#include "support/texts_fit.h"
#include "system_utils.h"
#include "ui_hooks.h"
#include "window_support.h"

namespace {

using settingstest::TempRoot;

// The box's text: the static text with the most characters.
wxStaticText *TextOf(wxWindow *box) {
  wxStaticText *found = nullptr;
  std::function<void(wxWindow *)> walk = [&](wxWindow *w) {
    for (wxWindow *c : w->GetChildren()) {
      if (auto *t = dynamic_cast<wxStaticText *>(c))
        if (!found || t->GetLabel().length() > found->GetLabel().length()) found = t;
      walk(c);
    }
  };
  walk(box);
  return found;
}

// Shows a box of that style through the message service's handler, runs
// act once it is up, and answers what the box answered.  A box that act
// leaves open fails the test and is ended.
int ShowAndAct(const std::string &text, unsigned style, const std::function<void(wxDialog *)> &act) {
  bool shown = false;
  testsupport::WhenShown<wxDialog>([&](wxDialog *d) {
    shown = true;
    act(d);
    if (!testsupport::Pump(3000, [d] { return !d->IsModal(); })) {
      ADD_FAILURE() << "the box stayed open";
      d->EndModal(-99);
    }
  });
  platform::MessageRequest request;
  request.text = text;
  request.style = style;
  const int answer = settingsui::ShowMessageBox(request);
  EXPECT_TRUE(shown);
  return answer;
}

// Keys go to the box as a user types them: the pointer over its text, the
// box in front with the keyboard focus.
void Keys(wxDialog *d, int key, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator sim;
  d->Raise();
  if (wxStaticText *text = TextOf(d)) sim.MouseMove(text->GetScreenRect().GetLeftTop() + wxPoint(3, 3));
  testsupport::Pump(100);
  if (wxWindow *focus = d->FindFocus(); !focus || wxGetTopLevelParent(focus) != d) d->SetFocus();
  testsupport::Pump(100);
  sim.Char(key, modifiers);
}

struct Way {
  const char *name;
  std::function<void(wxDialog *)> act;
};

const Way kEscape{"Escape", [](wxDialog *d) { Keys(d, WXK_ESCAPE); }};
const Way kCloseEvent{"close event", [](wxDialog *d) { d->Close(); }};
const Way kManagersClose{"openbox's close (Alt+F4)", [](wxDialog *d) { Keys(d, WXK_F4, wxMOD_ALT); }};

void ExpectWayOut(const Way &way) {
  struct Case {
    const char *what;
    unsigned style;
    int answer;
  } cases[] = {
      {"Delete Queue", platform::kMbYesNo | platform::kMbIconError, platform::kIdNo},
      {"WC41, No as default", platform::kMbYesNo | platform::kMbDefButton2, platform::kIdNo},
      {"restart", platform::kMbYesNo, platform::kIdNo},
      {"stop it?", platform::kMbYesNo | platform::kMbIconQuestion, platform::kIdNo},
      {"wait for the exposure?", platform::kMbYesNo | platform::kMbIconQuestion | platform::kMbEscapeYes,
       platform::kIdYes},
      {"wait, No as default", platform::kMbYesNo | platform::kMbDefButton2 | platform::kMbEscapeYes, platform::kIdYes},
      {"Yes, No, Cancel", platform::kMbYesNoCancel | platform::kMbIconWarning, platform::kIdCancel},
      {"OK, Cancel", platform::kMbOkCancel | platform::kMbIconQuestion, platform::kIdCancel},
      {"OK", platform::kMbOk | platform::kMbIconInformation, platform::kIdOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(way.name) + ", " + c.what);
    EXPECT_EQ(ShowAndAct("Ok to delete all files in /tmp/x?", c.style, way.act), c.answer);
  }
}

TEST(MessageBox, EscapeAndTheCloseEventTakeTheBoxsWayOut) {
  for (const Way &way : {kEscape, kCloseEvent}) ExpectWayOut(way);
}

// An icon theme that has the icons but shows nothing of them (as a desktop
// whose theme or picture loaders are missing hands them over).
class EmptyIcons : public wxArtProvider {
 protected:
  wxBitmap CreateBitmap(const wxArtID &id, const wxArtClient &client, const wxSize &) override {
    if (client != wxART_MESSAGE_BOX ||
        (id != wxART_ERROR && id != wxART_WARNING && id != wxART_QUESTION && id != wxART_INFORMATION))
      return wxNullBitmap;
    wxImage empty(48, 48);
    empty.InitAlpha();
    std::fill_n(empty.GetAlpha(), 48 * 48, 0);
    return wxBitmap(empty);
  }
};

void ExpectIconsOrNone(const std::string &shotPrefix);

// The icon of each kind shows where a box has one: a picture left of the
// text with pixels of its own, with the desktop's icons and without them;
// a box without one starts its text at the margin, with no empty room for
// an icon.
TEST(MessageBox, EveryBoxShowsTheIconOfItsKindOrNoneAndNoGap) {
  for (const bool themed : {true, false}) {
    SCOPED_TRACE(themed ? "the desktop's icons" : "a theme whose icons show nothing");
    if (!themed) wxArtProvider::Push(new EmptyIcons);
    ExpectIconsOrNone(themed ? "" : "drawn_");
    if (!themed) wxArtProvider::Pop();
  }
}

void ExpectIconsOrNone(const std::string &shotPrefix) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  struct Case {
    const char *name;
    unsigned style;
    bool icon;
  } cases[] = {
      {"error", platform::kMbOk | platform::kMbIconError, true},
      {"warning", platform::kMbOk | platform::kMbIconWarning, true},
      {"question", platform::kMbYesNo | platform::kMbIconQuestion, true},
      {"information", platform::kMbOk | platform::kMbIconInformation, true},
      {"none", platform::kMbOk, false},
      {"none, Yes and No", platform::kMbYesNo, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ShowAndAct("WC59: The program BKLView could not be started.", c.style, [&](wxDialog *d) {
      testsupport::Pump(300);
      wxStaticText *text = TextOf(d);
      ASSERT_NE(text, nullptr);
      const wxPoint textAt = d->ScreenToClient(text->GetScreenPosition());
      const wxPoint inside = d->ClientToScreen(wxPoint(0, 0));
      const std::string shot =
          testsupport::ScreenshotOf(wxRect(inside, d->GetClientSize()), "message_box_icon_" + shotPrefix + c.name);
      wxImage image(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
      ASSERT_TRUE(image.IsOk());
      // Pixels left of the text that differ from the box's own background.
      const wxColour ground(image.GetRed(1, 1), image.GetGreen(1, 1), image.GetBlue(1, 1));
      int drawn = 0;
      for (int y = 0; y < std::min(image.GetHeight(), 80); ++y)
        for (int x = 0; x < std::min(textAt.x, image.GetWidth()); ++x)
          drawn += std::abs(image.GetRed(x, y) - ground.Red()) + std::abs(image.GetGreen(x, y) - ground.Green()) +
                       std::abs(image.GetBlue(x, y) - ground.Blue()) >
                   60;
      if (c.icon) {
        EXPECT_GE(drawn, 200) << "no icon drawn left of the text (" << shot << ")";
        EXPECT_LE(textAt.x, 100) << "the text stands far from its icon";
      } else {
        EXPECT_EQ(drawn, 0) << shot;
        EXPECT_LE(textAt.x, 16) << "room for an icon that is not there (" << shot << ")";
      }
      d->EndModal(wxID_OK);
    });
  }
}

// The longest texts of the language library, and a message that names a
// path longer than any line, each in a box: the box, its text and its
// button stand on a 1,280 x 1,024 screen and no text is cut off.
TEST(MessageBox, TheLongestTextsWrapToFitTheScreen) {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  ASSERT_EQ(screen, wxRect(0, 0, 1280, 1024)) << "the tests run on a 1,280 x 1,024 screen";
  const language::LanguageLibrary *library = language::Current();
  ASSERT_NE(library, nullptr);
  std::vector<std::pair<unsigned, std::string>> texts;
  for (unsigned id = 1; id < 65536; ++id)
    if (const char *t = library->Lookup(id)) texts.emplace_back(id, t);
  std::sort(texts.begin(), texts.end(), [](const auto &a, const auto &b) { return a.second.size() > b.second.size(); });
  texts.resize(std::min<size_t>(texts.size(), 12));
  const bool lotusAmong = std::any_of(texts.begin(), texts.end(), [](const auto &t) { return t.first == 57608; });
  EXPECT_TRUE(lotusAmong) << "the Lotus workaround's note is among the longest";
  texts.emplace_back(0, FormatText(library->Text(57492), {"/srv/film/" + std::string(700, 'x') + ".tif"}));
  // Taller than the screen: it scrolls inside the box.
  std::string lines;
  for (int n = 1; n <= 150; ++n) lines += "Could not delete /srv/film/" + std::to_string(n) + ".tif\n";
  texts.emplace_back(1, lines);
  for (const auto &[id, text] : texts) {
    SCOPED_TRACE("text " + std::to_string(id));
    ShowAndAct(text, platform::kMbOk | platform::kMbIconWarning, [&, id = id](wxDialog *d) {
      testsupport::Pump(200);
      const wxRect box = d->GetScreenRect();
      EXPECT_TRUE(screen.Contains(box)) << box.x << "," << box.y << " " << box.width << "x" << box.height;
      for (wxWindow *c : d->GetChildren())
        if (c->IsShown()) {
          EXPECT_TRUE(screen.Contains(c->GetScreenRect())) << testsupport::Describe(c);
        }
      const std::vector<std::string> cut = testsupport::TextsCutOff(d);
      EXPECT_TRUE(cut.empty()) << cut.front();
      if (id == 57608 || id < 2)
        testsupport::ScreenshotOf(box.Intersect(screen), "message_box_long_" + std::to_string(id));
      d->EndModal(wxID_OK);
    });
  }
}

// Last: a window manager that came and went leaves its border widths behind
// in GTK.
TEST(MessageBox, EscapeAndTheWindowManagersCloseTakeTheBoxsWayOutUnderOpenbox) {
  TempRoot root;
  testsupport::StandInWindowManager manager(root.File("openbox-ready"));
  ASSERT_TRUE(manager.Ready()) << "openbox is needed (tools/install-deps.sh)";
  for (const Way &way : {kEscape, kManagersClose}) ExpectWayOut(way);
}

}  // namespace

int main(int argc, char **argv) { return settingswx::RunWindowTests(argc, argv); }
