// The compressed raster reader: blocks deflated with zlib from the packet rows
// of real run-length Targa files, inside BKL job files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "detect.h"
#include "support/fixtures.h"
#include "support/images.h"

using namespace testsupport;

namespace {

// The packet data of a top-down run-length Targa written by Pillow (without
// the footer Pillow appends).
Bytes TargaPackets(const Bytes &tga) {
  size_t start = 18 + tga.at(0);
  size_t end = tga.size();
  static const char kFooter[] = "TRUEVISION-XFILE.";
  if (end >= start + 26 && std::memcmp(&tga[end - 18], kFooter, 18) == 0) end -= 26;
  return Bytes(tga.begin() + long(start), tga.begin() + long(end));
}

struct Job {
  std::string path;
  Image want;
};

Job MakeJob(const TempDir &dir, int w, int h, uint32_t calibration = 0) {
  std::string png = MakePicture(dir, "pic.png", w, h);
  std::string tga = dir.File("rows.tga");
  PillowTarga(png, tga, "RGB", true, 1);
  Bytes file = ReadFileOrThrow(tga);
  EXPECT_EQ(file[2], 10);
  EXPECT_EQ(file[17] & 0x20, 0x20);
  Job job{dir.File("job.bkl"), PillowDecode(tga)};
  WriteFile(job.path, RasterJob(5, CompressedBlock(w, h, TargaPackets(file)), calibration));
  return job;
}

std::unique_ptr<CGSource> Open(const std::string &path) {
  int type = -1;
  {
    CDetect detect(path.c_str(), 0);
    EXPECT_TRUE(detect.GetFileType(type));
  }
  EXPECT_EQ(type, kFileTypeBKLCompressed);
  return std::unique_ptr<CGSource>(CGSource::CreateGSourceObject(path, type));
}

Bytes Row(const Image &im, int y) {
  return Bytes(im.rgb.begin() + long(y) * im.width * 3, im.rgb.begin() + long(y + 1) * im.width * 3);
}

TEST(CompressedBKL, DeliversTheTargaRowsInBothLineOrders) {
  TempDir dir;
  Job job = MakeJob(dir, 301, 57, 1614);
  auto src = Open(job.path);
  ASSERT_TRUE(src);
  EXPECT_STREQ(src->GetRuntimeClassName(), "CLzwBKLSource");
  ASSERT_EQ(src->GetSize(), CSize(301, 57));
  // Top to bottom in bands, then bottom to top one row at a time: every row
  // asked for below the current one inflates the stream again from its start.
  EXPECT_EQ(Deliver(*src, 4).rgb, job.want.rgb);
  for (int y = 56; y >= 0; --y) ASSERT_EQ(DeliverRect(*src, CRect(0, y, 301, y + 1)).rgb, Row(job.want, y)) << y;
  // Line 5, then line 3.
  EXPECT_EQ(DeliverRect(*src, CRect(0, 5, 301, 6)).rgb, Row(job.want, 5));
  EXPECT_EQ(DeliverRect(*src, CRect(0, 3, 301, 4)).rgb, Row(job.want, 3));
}

// Writers may let a packet run on into the next row; the reader carries it over.
TEST(CompressedBKL, PacketsRunningAcrossRows) {
  TempDir dir;
  const int w = 37, h = 9;
  Bytes bgr(size_t(w) * h * 3);
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t((i / 3) % 7 < 4 ? 40 : i * 13);
  Bytes packets = TargaRLE(bgr, w, h, true);
  std::string path = dir.File("across.bkl");
  WriteFile(path, RasterJob(5, CompressedBlock(w, h, packets)));
  auto src = Open(path);
  Image got = Deliver(*src);
  for (size_t i = 0; i < bgr.size(); i += 3) {
    ASSERT_EQ(got.rgb[i], bgr[i + 2]) << i;
    ASSERT_EQ(got.rgb[i + 1], bgr[i + 1]) << i;
    ASSERT_EQ(got.rgb[i + 2], bgr[i]) << i;
  }
}

int Code(const std::string &path, int type = kFileTypeBKLCompressed) {
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
    Deliver(*src);
    return 0;
  } catch (const CGSourceException &e) {
    EXPECT_EQ(e.m_strModule, "CLzwBKLSource");
    return e.m_nCode;
  }
}

TEST(CompressedBKL, FaultsAreRefusedWithTheirCodes) {
  TempDir dir;
  const Bytes packets = TargaRLE(Bytes(8 * 4 * 3, 9), 8, 4, false);
  struct Case {
    const char *name;
    Bytes block;
    int code;
  } cases[] = {
      {"good", CompressedBlock(8, 4, packets), 0},
      {"version 2", CompressedBlock(8, 4, packets, 2), 2},
      {"compression 4", CompressedBlock(8, 4, packets, 1, 4), 3},
      {"rows missing", CompressedBlock(8, 5, packets), 2},  // the data ends early: a read error
      {"zero width", CompressedBlock(0, 4, packets), 1},
      {"far too high", CompressedBlock(8, 0x7FFFFFFF, packets), 1},
  };
  std::string path = dir.File("c.bkl");
  for (auto &k : cases) {
    WriteFile(path, RasterJob(5, k.block));
    EXPECT_EQ(Code(path), k.code) << k.name;
  }
  Bytes block = CompressedBlock(8, 4, packets);
  block[1] = 'X';
  WriteFile(path, RasterJob(5, block));
  EXPECT_EQ(Code(path), 1) << "magic";
  block = CompressedBlock(8, 4, packets);
  block.resize(20);
  block.insert(block.end(), {0x78, 0x9C, 0xFF, 0xFF, 0x00, 0x12});
  WriteFile(path, RasterJob(5, block));
  EXPECT_EQ(Code(path), 5) << "damaged stream";
  block = CompressedBlock(8, 4, packets);
  block.resize(block.size() - 6);
  WriteFile(path, RasterJob(5, block));
  EXPECT_EQ(Code(path), 2) << "cut stream";  // the data ends early: a read error
  // A block length that points past the end of the file: no raster offset.
  Bytes job = RasterJob(5, CompressedBlock(8, 4, packets));
  PutBE32(job, 31 * 4, 0x7FFFFF00);
  WriteFile(path, job);
  EXPECT_EQ(Code(path), 1) << "raster offset past the end";
}

// After a stream fault the next request starts afresh and delivers good rows.
TEST(CompressedBKL, RecoversAfterAFault) {
  TempDir dir;
  const int w = 16, h = 6;
  Bytes bgr(size_t(w) * h * 3);
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t(i * 7);
  Bytes packets = TargaRLE(bgr, w, h, false);
  Bytes block = CompressedBlock(w, h + 3, packets);  // claims three rows more than it holds
  std::string path = dir.File("f.bkl");
  WriteFile(path, RasterJob(5, block));
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypeBKLCompressed));
  EXPECT_THROW(DeliverRect(*src, CRect(0, h + 1, w, h + 2)), CGSourceException);
  Image row = DeliverRect(*src, CRect(0, 2, w, 3));
  for (int x = 0; x < w; ++x) EXPECT_EQ(row.rgb[3 * x + 2], bgr[size_t(2 * w + x) * 3]) << x;
}

}  // namespace
