// CThumbnail under a virtual display: the fitted sizes, the pixels of a
// known image painted into a memory bitmap, the "wait" and "none" boxes,
// and what must not break it (no Create, a failed Create, a box of no room,
// a decode that fails, a decode on another thread).
#include "thumbnail.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <thread>

#include "detect.h"
#include "support/fixtures.h"
#include "wx_app.h"

using namespace testsupport;

namespace {

testing::Environment *const kApp = testing::AddGlobalTestEnvironment(new WxAppEnvironment);

const wxColour kGround(128, 128, 128);

// Paints the thumbnail at `at` into a grey bitmap of the given size.
wxImage Paint(CThumbnail &t, wxSize size, CPoint at) {
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kGround));
    dc.Clear();
    t.DrawThumbnail(&dc, at);
  }
  return bitmap.ConvertToImage();
}

// What the box with a centred text looks like, drawn here with the same
// device context calls a caller would use.
wxImage TextBox(const wxString &text, wxSize size, wxRect box) {
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kGround));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(box);
    wxCoord tw, th;
    dc.GetTextExtent(text, &tw, &th);
    dc.SetClippingRegion(box);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(text, box.x + std::max(0, (box.width - tw) / 2), box.y + std::max(0, (box.height - th) / 2));
  }
  return bitmap.ConvertToImage();
}

bool Same(const wxImage &a, const wxImage &b) {
  return a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

// A 1000 x 500 BMP of 10 x 10 blocks, block (i, j) of colour (2i, 5j, i + j):
// any sample inside a block gives its colour.
std::string BlockImage(const TempDir &dir) {
  std::string path = dir.File("blocks.bmp");
  Python(
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.new('RGB', (1000, 500))\n"
      "im.putdata([(2 * (x // 10), 5 * (y // 10), x // 10 + y // 10) for y in range(500) for x in range(1000)])\n"
      "im.save(sys.argv[1])\n",
      {path});
  return path;
}

}  // namespace

TEST(Thumbnail, FittedSizes) {
  EXPECT_EQ(CSize(100, 50), CThumbnail::FitSize(CSize(1000, 500), CSize(100, 100)));
  EXPECT_EQ(CSize(50, 40), CThumbnail::FitSize(CSize(50, 40), CSize(100, 100)));
  EXPECT_EQ(CSize(25, 100), CThumbnail::FitSize(CSize(300, 1200), CSize(100, 100)));
  EXPECT_EQ(CSize(100, 1), CThumbnail::FitSize(CSize(10000, 1), CSize(100, 100)));
  EXPECT_EQ(CSize(1, 100), CThumbnail::FitSize(CSize(1, 10000), CSize(100, 100)));
  EXPECT_EQ(CSize(0, 0), CThumbnail::FitSize(CSize(1000, 500), CSize(0, 0)));
  EXPECT_EQ(CSize(0, 0), CThumbnail::FitSize(CSize(1000, 500), CSize(100, 0)));
  EXPECT_EQ(CSize(0, 0), CThumbnail::FitSize(CSize(0, 0), CSize(100, 100)));

  TempDir dir;
  WriteFile(dir.File("small.bmp"), Bytes());
  Convert({"-size", "50x40", "xc:red", "BMP3:" + dir.File("small.bmp")});
  CThumbnail t;
  t.Create(dir.File("small.bmp"), kFileTypeBMP, CSize(100, 100));
  EXPECT_EQ(CThumbnail::kOpened, t.GetState());
  EXPECT_EQ(CSize(50, 40), t.GetSize());
  EXPECT_EQ(152, t.GetRowBytes());
}

TEST(Thumbnail, PaintsTheImageAndTheWaitBox) {
  TempDir dir;
  CThumbnail t;
  EXPECT_FALSE(t.IsInitialized());
  t.Create(BlockImage(dir), kFileTypeBMP, CSize(100, 100));
  ASSERT_TRUE(t.IsInitialized());
  ASSERT_EQ(CSize(100, 50), t.GetSize());
  EXPECT_EQ(300, t.GetRowBytes());

  const wxSize canvas(120, 80);
  const CPoint at{7, 9};
  wxImage wait = Paint(t, canvas, at);
  EXPECT_TRUE(Same(TextBox("wait", canvas, wxRect(7, 9, 100, 50)), wait));
  EXPECT_FALSE(Same(TextBox("none", canvas, wxRect(7, 9, 100, 50)), wait));

  t.MakeThumbnail();
  ASSERT_EQ(CThumbnail::kReady, t.GetState());
  wxImage im = Paint(t, canvas, at);
  for (int y = 0; y < canvas.y; ++y)
    for (int x = 0; x < canvas.x; ++x) {
      const int i = x - at.x, j = y - at.y;
      const bool inside = i >= 0 && i < 100 && j >= 0 && j < 50;
      const wxColour want = inside ? wxColour(2 * i, 5 * j, i + j) : kGround;
      ASSERT_EQ(want.Red(), im.GetRed(x, y)) << x << "," << y;
      ASSERT_EQ(want.Green(), im.GetGreen(x, y)) << x << "," << y;
      ASSERT_EQ(want.Blue(), im.GetBlue(x, y)) << x << "," << y;
    }
}

TEST(Thumbnail, FailuresShowNone) {
  TempDir dir;
  const wxSize canvas(90, 60);
  // No reader for the type; a file that is not there; a file of the type
  // that is not one.
  WriteFile(dir.File("bad.bmp"), Bytes{'B', 'M', 1, 2, 3});
  const std::pair<std::string, int> files[] = {{dir.File("bad.bmp"), kFileTypeHPGL},
                                               {dir.File("missing.bmp"), kFileTypeBMP},
                                               {dir.File("bad.bmp"), kFileTypeBMP}};
  for (const auto &[path, type] : files) {
    CThumbnail t;
    t.Create(path, type, CSize(80, 40));
    EXPECT_EQ(CThumbnail::kFailed, t.GetState());
    t.MakeThumbnail();  // nothing to decode
    EXPECT_EQ(CThumbnail::kFailed, t.GetState());
    EXPECT_TRUE(Same(TextBox("none", canvas, wxRect(3, 4, 80, 40)), Paint(t, canvas, {3, 4})));
  }

  // A PCX whose header promises rows that are not there: it opens, and the
  // decode fails.
  Bytes pcx(128, 0);
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[8] = 39, pcx[10] = 29, pcx[65] = 1, pcx[66] = 40;
  WriteFile(dir.File("empty.pcx"), pcx);
  CThumbnail t;
  t.Create(dir.File("empty.pcx"), kFileTypePCX, CSize(80, 40));
  ASSERT_EQ(CThumbnail::kOpened, t.GetState());
  t.MakeThumbnail();
  EXPECT_EQ(CThumbnail::kFailed, t.GetState());
  EXPECT_TRUE(Same(TextBox("none", canvas, wxRect(3, 4, 40, 30)), Paint(t, canvas, {3, 4})));
}

// No room in the box, or no Create at all: nothing is decoded or divided,
// and nothing is painted.
TEST(Thumbnail, NothingToShow) {
  TempDir dir;
  const wxSize canvas(30, 30);
  wxImage empty = TextBox("", canvas, wxRect());
  CThumbnail fresh;
  fresh.MakeThumbnail();
  EXPECT_EQ(CThumbnail::kNew, fresh.GetState());
  EXPECT_TRUE(Same(empty, Paint(fresh, canvas, {2, 2})));

  Convert({"-size", "20x10", "xc:blue", "BMP3:" + dir.File("b.bmp")});
  CThumbnail none;
  none.Create(dir.File("b.bmp"), kFileTypeBMP, CSize(0, 0));
  EXPECT_EQ(CThumbnail::kFailed, none.GetState());
  EXPECT_EQ(CSize(0, 0), none.GetSize());
  none.MakeThumbnail();
  EXPECT_TRUE(Same(empty, Paint(none, canvas, {2, 2})));
}

// A decode on another thread while this one paints: every paint shows the
// wait box or the finished picture, and the picture is there at the end.
TEST(Thumbnail, DecodeOnAnotherThread) {
  TempDir dir;
  CThumbnail t;
  t.Create(BlockImage(dir), kFileTypeBMP, CSize(100, 100));
  const wxSize canvas(100, 50);
  wxImage wait = TextBox("wait", canvas, wxRect(0, 0, 100, 50));
  std::thread worker([&] { t.MakeThumbnail(); });
  for (int i = 0; i < 20 && t.GetState() == CThumbnail::kOpened; ++i) {
    wxImage im = Paint(t, canvas, {0, 0});
    EXPECT_TRUE(Same(wait, im) || im.GetRed(99, 49) == 2 * 99);
  }
  worker.join();
  EXPECT_EQ(CThumbnail::kReady, t.GetState());
  wxImage im = Paint(t, canvas, {0, 0});
  EXPECT_EQ(2 * 99, im.GetRed(99, 49));
  EXPECT_EQ(5 * 49, im.GetGreen(99, 49));
}
