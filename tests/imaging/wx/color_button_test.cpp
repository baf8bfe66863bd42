// CClrButton under a virtual display: the button image (caption area,
// frame, swatch or cross-hatch), and clicks with the colour chooser replaced:
// a choice sets the colour and reaches the parent, a cancel changes nothing
// and stays at the button.
#include "color_button.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "wx_app.h"

namespace {

testing::Environment *const kApp = testing::AddGlobalTestEnvironment(new WxAppEnvironment);

struct ButtonTest : ::testing::Test {
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "colour button");
    frame->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { ++parentClicks; });
    button = new CClrButton(frame, 1234, "Pen", wxPoint(0, 0), wxSize(140, 36));
  }
  void TearDown() override { frame->Destroy(); }

  // The swatch geometry of the button's client size.
  int Side() const { return button->GetClientSize().y - 8; }
  int Caption() const { return button->GetClientSize().x - Side() - 10; }

  void Click() {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
  }

  wxFrame *frame = nullptr;
  CClrButton *button = nullptr;
  int parentClicks = 0;
};

}  // namespace

TEST_F(ButtonTest, ImageShowsTheColourInABlackFrame) {
  EXPECT_EQ(0u, button->GetColor());
  EXPECT_FALSE(button->GetIndifferent());
  button->SetColor(MakeColorRef(200, 30, 60));
  ASSERT_TRUE(button->GetImage().IsOk());
  const int s = Side(), t = Caption();
  ASSERT_GE(s, 3);
  wxImage im = button->GetImage().ConvertToImage();
  ASSERT_EQ(t + s, im.GetWidth());
  ASSERT_EQ(s, im.GetHeight());
  for (int y = 1; y < s - 1; ++y)
    for (int x = t + 1; x < t + s - 1; ++x) {
      ASSERT_EQ(200, im.GetRed(x, y));
      ASSERT_EQ(30, im.GetGreen(x, y));
      ASSERT_EQ(60, im.GetBlue(x, y));
    }
  for (int k = 0; k < s; ++k) {
    for (auto [x, y] : {std::pair{t, k}, {t + s - 1, k}, {t + k, 0}, {t + k, s - 1}}) {
      ASSERT_EQ(0, im.GetRed(x, y) | im.GetGreen(x, y) | im.GetBlue(x, y)) << x << "," << y;
    }
  }
  // The caption area is the button face where no letter is: the bottom row.
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  EXPECT_EQ(face.Red(), im.GetRed(t - 1, s - 1));
  EXPECT_EQ(face.Green(), im.GetGreen(t - 1, s - 1));
  // The caption is written there: some pixels differ from the face.
  int letters = 0;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < t; ++x) letters += im.GetRed(x, y) != face.Red() || im.GetGreen(x, y) != face.Green();
  EXPECT_GT(letters, 5);
}

TEST_F(ButtonTest, IndifferentShowsACrossHatch) {
  button->SetColor(MakeColorRef(0, 0, 255));
  button->SetIndifferent(true);
  EXPECT_TRUE(button->GetIndifferent());
  EXPECT_EQ(MakeColorRef(0, 0, 255), button->GetColor());
  const int s = Side(), t = Caption();
  wxImage im = button->GetImage().ConvertToImage();
  // Black lines on white (drawn smoothed: greys between), and no blue.
  int dark = 0, light = 0, coloured = 0;
  for (int y = 1; y < s - 1; ++y)
    for (int x = t + 1; x < t + s - 1; ++x) {
      const int r = im.GetRed(x, y), g = im.GetGreen(x, y), b = im.GetBlue(x, y);
      coloured += r != g || g != b;
      dark += r < 64;
      light += r > 192;
    }
  EXPECT_GT(dark, s);
  EXPECT_GT(light, s);
  EXPECT_EQ(0, coloured);
  // Indifferent off again: the colour.
  button->SetIndifferent(false);
  im = button->GetImage().ConvertToImage();
  EXPECT_EQ(255, im.GetBlue(t + s / 2, s / 2));
  EXPECT_EQ(0, im.GetRed(t + s / 2, s / 2));
}

TEST_F(ButtonTest, ChoiceSetsTheColourAndReachesTheParent) {
  button->SetIndifferent(true);
  COLORREF offered = 1;
  button->SetColorChooser([&](wxWindow *parent, COLORREF &c) {
    EXPECT_EQ(button, parent);
    offered = c;
    c = MakeColorRef(10, 250, 20);
    return true;
  });
  button->SetColor(MakeColorRef(1, 2, 3));
  Click();
  EXPECT_EQ(MakeColorRef(1, 2, 3), offered);
  EXPECT_EQ(MakeColorRef(10, 250, 20), button->GetColor());
  EXPECT_FALSE(button->GetIndifferent());
  EXPECT_EQ(1, parentClicks);
  wxImage im = button->GetImage().ConvertToImage();
  EXPECT_EQ(250, im.GetGreen(Caption() + Side() / 2, Side() / 2));
}

TEST_F(ButtonTest, CancelChangesNothing) {
  button->SetColor(MakeColorRef(9, 8, 7));
  button->SetIndifferent(true);
  button->SetColorChooser([](wxWindow *, COLORREF &c) {
    c = MakeColorRef(255, 255, 255);
    return false;
  });
  EXPECT_TRUE(button->OnClicked());
  Click();
  EXPECT_EQ(MakeColorRef(9, 8, 7), button->GetColor());
  EXPECT_TRUE(button->GetIndifferent());
  EXPECT_EQ(0, parentClicks);
}

// A button too small for a swatch keeps the image it has; a new caption
// is drawn into the image.
TEST_F(ButtonTest, SmallButtonsAndNewCaptions) {
  CClrButton *tiny = new CClrButton(frame, wxID_ANY, "x", wxPoint(0, 50), wxSize(12, 9));
  tiny->SetColor(MakeColorRef(1, 1, 1));
  EXPECT_EQ(MakeColorRef(1, 1, 1), tiny->GetColor());
  EXPECT_EQ(tiny->GetClientSize().y - 8 >= 3, tiny->GetImage().IsOk());

  button->SetColor(MakeColorRef(0, 128, 0));
  wxImage before = button->GetImage().ConvertToImage();
  button->SetLabel("Background colour");
  EXPECT_EQ("Background colour", button->GetCaption());
  wxImage after = button->GetImage().ConvertToImage();
  ASSERT_EQ(before.GetSize(), after.GetSize());
  EXPECT_FALSE(std::equal(before.GetData(), before.GetData() + 3 * Caption() * Side(), after.GetData()));
}
