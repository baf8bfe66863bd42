// A BKL page whose display list holds font and character records, through
// the engine library's exports: onto the simulated recorder and into the
// full-size preview.  The characters are filled from the outline face at the
// device font's height; the picture is kept in the build folder
// (pictures/bkl_text_page.png) for a person to look at.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "render_test_util.h"
#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/run_program.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::HostCall;
using testsupport::TestHost;

constexpr int kW = 2048, kH = 1365;
// Font handles: ordinals of the engine's font list ("!GOTH18B" is the sixth).
constexpr uint32_t kGoth18B = 6, kHL24Q = 8, kNoFont = 99;
// "!GOTH18B" is 288 page units high: 59 pixels of a 2K frame.
constexpr int kEmPx = 288 * kW / 10000;

struct ListWriter {
  std::vector<uint8_t> b;
  void U8(int v) { b.push_back(uint8_t(v)); }
  void U16(int v) {
    const uint16_t u = uint16_t(v);
    const size_t at = b.size();
    b.resize(at + 2);
    std::memcpy(&b[at], &u, 2);
  }
  void Color(int r, int g, int bl) { U8(33), U8(r), U8(g), U8(bl); }
  void Rect(int x0, int y0, int x1, int y1) {
    U8(3), U8(4), U16(y1), U16(y0);
    const int xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    for (int i = 0; i < 4; ++i) U16(xy[2 * i + 1]), U16(xy[2 * i]);
  }
  void Font(uint32_t ref, int rotation) { U8(32), U8(rotation), U16(int(ref >> 16)), U16(int(ref & 0xFFFF)); }
  int scale = 1;  // supersampled pages carry their list at 2 or 4 times the frame
  void Char(int code, int x, int y) {
    x *= scale, y *= scale;
    U8(16), U8(code), U16(y + kEmPx * scale), U16(y - kEmPx * scale / 3), U16(y), U16(x);
  }
};

// Text placed on the page: the characters of `text` from (x, y) at a fixed
// pitch along the rotation's direction.
struct Line {
  const char *text;
  int x, y, rotation;
};
constexpr int kPitch = kEmPx * 3 / 4;
const Line kLines[] = {{"WINCORVAD 0123", 120, 1100, 0}, {"film & fonts", 120, 900, 0}, {"UP", 1900, 300, 1}};

// The page; aaLevel 1 and 3 are the header's anti-aliasing levels of
// factor 2 and 4.
std::vector<uint8_t> TextPage(uint32_t font, int aaLevel = 0) {
  ListWriter w;
  w.scale = aaLevel == 0 ? 1 : aaLevel == 1 ? 2 : 4;
  w.Color(255, 255, 255);
  w.Rect(0, 0, kW * w.scale - 1, kH * w.scale - 1);
  w.Color(0, 0, 0);
  w.Font(font, 0);
  for (const Line &l : kLines) {
    if (l.rotation) w.Font(font, l.rotation);
    for (int i = 0; l.text[i]; ++i)
      w.Char(l.text[i], l.x + (l.rotation ? 0 : i * kPitch), l.y + (l.rotation ? i * kPitch : 0));
  }
  testsupport::BklParts parts = testsupport::BklDefault(0);
  parts.header[1] = 1;
  parts.header[2] = 1;
  parts.header[5] = 1;
  parts.header[8] = uint32_t(aaLevel);
  parts.block = testsupport::PrimListToBigEndian(w.b.data(), w.b.size());
  return testsupport::BklFile(parts);
}

using TextPageTest = testsupport::PageHostTest;

bool Dark(const std::vector<uint8_t> &rgb, int x, int y) {
  const uint8_t *p = &rgb[(size_t(kH - 1 - y) * kW + x) * 3];
  return p[0] < 128 && p[1] < 128 && p[2] < 128;
}

// Every character but the blank leaves ink inside its cell, and no ink
// lies outside the cells (the background polygon leaves an edge row and
// column of the frame black: the frame's border is not looked at).
void CheckInk(const std::vector<uint8_t> &rgb) {
  std::vector<uint8_t> cell(size_t(kW) * kH, 0);
  for (const Line &l : kLines)
    for (int i = 0; l.text[i]; ++i) {
      const int cx = l.x + (l.rotation ? 0 : i * kPitch), cy = l.y + (l.rotation ? i * kPitch : 0);
      int ink = 0;
      for (int dy = -kEmPx / 3; dy <= kEmPx; ++dy)
        for (int dx = -kEmPx / 8; dx <= kEmPx; ++dx) {
          const int x = l.rotation ? cx - dy : cx + dx, y = l.rotation ? cy + dx : cy + dy;
          if (x < 0 || x >= kW || y < 0 || y >= kH) continue;
          cell[size_t(y) * kW + x] = 1;
          ink += Dark(rgb, x, y);
        }
      if (l.text[i] != ' ') {
        EXPECT_GT(ink, kEmPx * kEmPx / 40) << "'" << l.text[i] << "' of \"" << l.text << "\"";
      }
    }
  long stray = 0;
  for (int y = 1; y < kH - 1; ++y)
    for (int x = 1; x < kW - 1; ++x) stray += !cell[size_t(y) * kW + x] && Dark(rgb, x, y);
  EXPECT_EQ(stray, 0);
}

void KeepPicture(const std::vector<uint8_t> &rgb, const std::string &scratch) {
  const std::string dir = std::string(WINCORVAD_BUILD_DIR) + "/pictures";
  std::filesystem::create_directories(dir);
  std::ofstream(scratch, std::ios::binary)
      .write(reinterpret_cast<const char *>(rgb.data()), std::streamsize(rgb.size()));
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  EXPECT_EQ(testsupport::RunProgram(
                {"/usr/bin/convert", "-size", size, "-depth", "8", "rgb:" + scratch, dir + "/bkl_text_page.png"}),
            0);
}

}  // namespace

TEST_F(TextPageTest, CharactersDrawOnFilmAndInThePreview) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  const std::string bkl = testsupport::WriteFile(dir_.File("text.bkl"), TextPage(kGoth18B));
  ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  const sim::Frame &f = s.Recorder().frames()[0];
  ASSERT_EQ(f.width, kW);
  ASSERT_EQ(f.height, kH);
  KeepPicture(f.rgb, dir_.File("frame.rgb"));

  CheckInk(f.rgb);

  // The full-size preview shows the same picture.
  std::vector<uint8_t> preview;
  int pw = 0, ph = 0;
  const uint8_t *planes[3] = {};
  std::array<intptr_t, 3> geometry = {};
  host_.SetAnswer([](const HostCall &c) -> intptr_t { return c.kind == 10 ? 0x5eed : 0; });
  host_.SetObserver([&](const HostCall &c) {
    if (c.kind == 10) {
      pw = int(c.a), ph = int(c.b);
      preview.assign(size_t(pw) * ph * 3, 0);
    } else if (c.kind == 11) {
      planes[0] = reinterpret_cast<const uint8_t *>(c.a);
      planes[1] = reinterpret_cast<const uint8_t *>(c.b);
      planes[2] = reinterpret_cast<const uint8_t *>(c.c);
    } else if (c.kind == 12) {
      geometry = {c.a, c.b, c.c};
    } else if (c.kind == 13) {
      for (intptr_t j = 0; j < geometry[2]; ++j) {
        const intptr_t line = geometry[0] - j;
        if (line < 0 || line >= ph) continue;
        for (int k = 0; k < 3; ++k)
          for (int x = 0; x < pw; ++x)
            preview[(size_t(ph - 1 - line) * pw + x) * 3 + k] = planes[k][j * geometry[1] + x];
      }
    }
  });
  ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-rawf", "[full]", "-umem", "-1024"}), 0);
  host_.SetObserver(nullptr);
  ASSERT_EQ(pw, kW);
  ASSERT_EQ(ph, kH);
  EXPECT_TRUE(preview == f.rgb) << "the preview differs from the recorder's frame";
}

// A handle that names no font of the list is still refused; one that does
// draws.
// Supersampled pages: the glyphs scale with the list's coordinates.
TEST_F(TextPageTest, AntiAliasedPagesDrawTheSameCells) {
  for (int level : {1, 3}) {
    SCOPED_TRACE(level);
    EngineSimulator s(Config());
    ASSERT_TRUE(s.Attached());
    const std::string bkl = testsupport::WriteFile(dir_.File("aa.bkl"), TextPage(kGoth18B, level));
    ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
    ASSERT_EQ(s.Recorder().frames().size(), 1u);
    CheckInk(s.Recorder().frames()[0].rgb);
  }
}

TEST_F(TextPageTest, OnlyHandlesOfTheFontListDraw) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  const std::string good = testsupport::WriteFile(dir_.File("good.bkl"), TextPage(kHL24Q));
  const std::string bad = testsupport::WriteFile(dir_.File("bad.bkl"), TextPage(kNoFont));
  EXPECT_EQ(host_.RunJob({"-bk", "-f", good, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  EXPECT_NE(host_.RunJob({"-bk", "-f", bad, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
}
