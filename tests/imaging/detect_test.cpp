// File-type detection and BKL header access.
#include "detect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "platform/file.h"
#include "support/fixtures.h"
#include "support/images.h"

using namespace testsupport;

namespace {

// The file-type code of a file, or -1 when it is of no known type.
int TypeOf(const std::string &path) {
  // The second argument 0 opens the file for reading only; 1, used further down, allows writing.
  // The constructor throws when the file cannot be opened, and that exception is left to the
  // calling test.
  CDetect d(path.c_str(), 0);
  int type = -1;
  return d.GetFileType(type) ? type : -1;
}

// The name matters as much as the bytes, since the extension takes part in the detection. A file
// already under that name is replaced.
int TypeOfBytes(const TempDir &dir, const std::string &name, const Bytes &b) {
  std::string path = dir.File(name);
  WriteFile(path, b);
  return TypeOf(path);
}

// Keeps zero bytes only when the string was built with a length, as in std::string("MM\0*", 4). A
// bare literal would end at its first zero.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(Detect, FilesMadeByTheToolsGetTheirCodes) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 31, 17);
  struct Case {
    const char *name;
    std::vector<std::string> magick;  // ImageMagick options, or empty for Pillow
    // This field picks the tool: a mode means Pillow, null means ImageMagick, even with an empty
    // option list as for m.pcx.
    const char *pillowMode;
    int code;
  } cases[] = {
      {"a.psd", {"-depth", "8", "-compress", "RLE"}, nullptr, kFileTypePSD},
      {"b.psd", {"-depth", "8", "-compress", "None", "-colorspace", "Gray"}, nullptr, kFileTypePSD},
      {"c.psd", {"-depth", "8", "-colors", "9", "-type", "Palette"}, nullptr, kFileTypePSD},
      {"d.psd", {"-monochrome", "-depth", "1", "-compress", "RLE"}, nullptr, kFileTypePSD},
      {"e.psd", {"-depth", "16"}, nullptr, kFileTypePSD},
      {"f.tif", {"-endian", "LSB"}, nullptr, kFileTypeTIFF},
      {"g.TIFF", {"-endian", "MSB", "-compress", "LZW"}, nullptr, kFileTypeTIFF},
      {"h.tga", {"-compress", "RLE"}, nullptr, kFileTypeTarga},
      {"i.tga", {}, "L", kFileTypeTarga},
      {"j.TAR", {"-type", "Palette"}, nullptr, kFileTypeTarga},
      {"k.jpg", {"-quality", "80"}, nullptr, kFileTypeJPEG},
      {"l.jpeg", {}, "RGB", kFileTypeJPEG},
      {"m.pcx", {}, nullptr, kFileTypePCX},
      {"n.pcx", {}, "P", kFileTypePCX},
      {"o.bmp", {"-type", "TrueColor"}, nullptr, kFileTypeBMP},
      {"p.bmp", {}, "P", kFileTypeBMP},
      {"q.png", {}, "RGB", -1},
      {"r.gif", {}, nullptr, -1},
  };
  for (const auto &k : cases) {
    std::string out = dir.File(k.name);
    if (k.pillowMode) {
      PillowSave(png, out, k.pillowMode);
    } else {
      // ImageMagick applies its arguments in order, so the input comes first, the options next and
      // the output last.
      std::vector<std::string> args{png};
      args.insert(args.end(), k.magick.begin(), k.magick.end());
      // The format from the extension; .TAR needs naming.
      args.push_back(std::string(k.name).ends_with(".TAR") ? "TGA:" + out : out);
      Convert(args);
    }
    EXPECT_EQ(TypeOf(out), k.code) << k.name;
  }
  // A layered PSD and the byte-order marks of TIFF under the other name.
  std::string layered = dir.File("layers.psd");
  // The parentheses load the picture a second time and flip that copy alone, so two images reach
  // the writer and the PSD gets layers.
  Convert({png, "(", png, "-flip", ")", "-depth", "8", layered});
  EXPECT_EQ(TypeOf(layered), kFileTypePSD);
}

TEST(Detect, FilesTooShortToBeAnythingAreOfNoKnownType) {
  TempDir dir;
  // Each extension is tried with 0 to 5 bytes, so neither an empty file nor a promising name may
  // lead to a type, or to a read past the bytes there are.
  for (const char *ext : {".dat", ".psd", ".tga", ".tif", ".plt", ".bkl", ".pkl", ""}) {
    for (size_t n = 0; n <= 5; ++n) {
      Bytes b(n, 0xC3);
      EXPECT_EQ(TypeOfBytes(dir, std::string("short") + ext, b), -1) << n << " bytes, " << ext;
    }
  }
  // Signatures cut short.
  EXPECT_EQ(TypeOfBytes(dir, "a.psd", Text(std::string("8BPS\0\1", 6))), -1);
  EXPECT_EQ(TypeOfBytes(dir, "a.dat", Text("TILE ")), -1);
  EXPECT_EQ(TypeOfBytes(dir, "a.tif", Text("II*")), -1);
  // One byte less than the 18-byte Targa header, with a valid image type in byte 2, so the length
  // alone is the reason for refusal.
  Bytes tga(17, 0);
  tga[2] = 2;
  EXPECT_EQ(TypeOfBytes(dir, "a.tga", tga), -1);
  // Whole signatures are enough.
  EXPECT_EQ(TypeOfBytes(dir, "a.dat", Text("TILE A")), kFileTypeDicomed);
  EXPECT_EQ(TypeOfBytes(dir, "a.tif", Text(std::string("MM\0*", 4))), kFileTypeTIFF);
  // Fourteen bytes: the signature, version 1, six reserved zeros and a channel count of 3. The
  // name is .dat, so the content alone must decide.
  Bytes psd = Text("8BPS");
  psd.insert(psd.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 3});
  EXPECT_EQ(TypeOfBytes(dir, "a.dat", psd), kFileTypePSD);
  // Byte 13 is the low byte of the channel count. With 17 in place of 3 the signature still
  // matches, yet the file is refused.
  psd[13] = 17;
  EXPECT_EQ(TypeOfBytes(dir, "a.dat", psd), -1);
}

TEST(Detect, OrderAndExtensionsDecide) {
  TempDir dir;
  Bytes bm = Text("BM");
  bm.resize(60, 0);
  // The BM signature wins over a .tif name, while the TIFF mark below counts only together with a
  // TIFF extension: the same bytes named .dat have no type.
  EXPECT_EQ(TypeOfBytes(dir, "x.tif", bm), kFileTypeBMP);
  Bytes tiff = Text("II*");
  tiff.resize(60, 0);
  EXPECT_EQ(TypeOfBytes(dir, "x.tif", tiff), kFileTypeTIFF);
  EXPECT_EQ(TypeOfBytes(dir, "x.tiff", tiff), kFileTypeTIFF);
  EXPECT_EQ(TypeOfBytes(dir, "x.dat", tiff), -1);
  // The KL mark is found in any mix of cases and need not stand at the start of the file, but it
  // must be complete.
  EXPECT_EQ(TypeOfBytes(dir, "x.kl", Text("junk\n!eKl 12\n")), kFileTypeKL);
  EXPECT_EQ(TypeOfBytes(dir, "x.kl", Text("junk\n!EK")), -1);
  EXPECT_EQ(TypeOfBytes(dir, "x", Text("\xff\xd8\xff\xe0")), kFileTypeJPEG);
  EXPECT_EQ(TypeOfBytes(dir, "x", Text(std::string("\1\0\0\0", 4))), kFileTypeMetafile);
  EXPECT_EQ(TypeOfBytes(dir, "x", Text("\xd7\xcd\xc6\x9a")), kFileTypeMetafile);
  EXPECT_EQ(TypeOfBytes(dir, "x", Text(std::string("\x0a\x05\x01\x08", 4))), kFileTypePCX);
  EXPECT_EQ(TypeOfBytes(dir, "x", Text(std::string("\x0a\x06\x01\x08", 4))), -1);
}

TEST(Detect, PlotterFiles) {
  TempDir dir;
  const Bytes plot = Text("IN;SP1;PA0,0;");
  for (const char *ext : {".PLT", ".hp", ".hpg", ".HPL", ".hgl"})
    EXPECT_EQ(TypeOfBytes(dir, std::string("p") + ext, plot), kFileTypeHPGL) << ext;
  EXPECT_EQ(TypeOfBytes(dir, "p.txt", plot), -1);
  // Each text is stored under a .plt name, so only its content decides. An entry with hpgl false
  // demands just that the answer is not HPGL, whatever else it may be.
  struct Case {
    const char *name;
    std::string bytes;
    bool hpgl;
  } cases[] = {
      {"mnemonics with spaces and newlines", "IN; SP1;\r\nPU 10,10;PD20,20;\n", true},
      {"plotter off and on", "IN;\x1b.)any !thing{}\x1b.(SP1;", true},
      {"plotter off and on by Z and Y", "IN;\x1b.Z\x01\x02\x1b.YSP1;", true},
      {"ESC . ( ends the skip after ESC . )", "IN;\x1b.)\x1b.x\x1b.(PA1,1;", true},
      {"device control to ':'", "IN;\x1b.I81;;17:SP1;", true},
      {"other device control ends at ':' or goes on", "IN;\x1b.B:PA;\x1b.KPA;", true},
      {"lower case", "in;sp1;", false},
      {"a lone letter", "IN;S1;", false},
      {"ESC without '.' before a command", "\x1bIN;", false},
      {"ESC without '.' inside a command", "PA\x1bX1;", true},
      {"ESC without '.' after one letter", "P\x1bX;", false},
      {"garbage without plotter off", "IN;!thing", false},
  };
  for (const auto &k : cases) EXPECT_EQ(TypeOfBytes(dir, "c.plt", Text(k.bytes)) == kFileTypeHPGL, k.hpgl) << k.name;
}

// Header validity, rule by rule: each case changes one word of a good header.
TEST(Detect, HeaderRules) {
  struct Case {
    const char *name;
    // Index of a big-endian 32-bit word in the header; word 27 lies at byte 108.
    int word;
    uint32_t value;
    // -1 means the header is refused. Otherwise the low bits give the kind (0, 1 or 3 here) and
    // flags are added: 0x40 for a rotation, 0x10 for a raster behind the header, 0x30 for one kept
    // apart.
    int kind;  // whatisit's answer
  } cases[] = {
      {"good", 0, 0x101, 0},
      {"version 3", 0, 3, 0},
      {"version 6", 0, 6, 0},
      {"version 7", 0, 7, -1},
      {"version 0x102", 0, 0x102, -1},
      {"no copies", 1, 0, -1},
      {"negative copies", 1, 0xFFFFFFFF, -1},
      {"resolution 4", 2, 4, 0},
      {"resolution 5", 2, 5, -1},
      {"resolution 0 on the recorder", 2, 0, -1},
      {"preview device", 9, 0xFFFFFFFE, -1},
      {"KL kind", 26, 0x02000001, 1},
      {"raster kind", 26, 0x02000003, 3},
      {"kind 4", 26, 0x02000004, -1},
      {"rotation", 27, 90, 0x40},
      {"negative rotation", 27, 0xFFFFFFFF, -1},
      {"raster behind", 28, 1000, 0x10},
      {"raster apart", 28, 0xFFFFFFFF, 0x30},
      {"screen display", 29, 1, -1},
  };
  for (const auto &k : cases) {
    // A fresh header for every case, so that one changed word never carries over into the next.
    Bytes h = JobHeader(0, 0, 0, 0);
    PutBE32(h, size_t(k.word) * 4, k.value);
    EXPECT_EQ(CDetect::whatisit(reinterpret_cast<const PrimHeadT *>(h.data())), k.kind) << k.name;
  }
  // The older versions know primitives only, and rotation from version 4 on.
  Bytes h = JobHeader(1, 0, 0, 0);
  PutBE32(h, 0, 4);
  EXPECT_EQ(CDetect::whatisit(reinterpret_cast<const PrimHeadT *>(h.data())), -1);
  h = JobHeader(0, 0, 0, 0);
  // Version 3 passes in the table above, so the refusal here comes from the rotation alone.
  PutBE32(h, 0, 3);
  PutBE32(h, 27 * 4, 90);
  EXPECT_EQ(CDetect::whatisit(reinterpret_cast<const PrimHeadT *>(h.data())), -1);
}

TEST(Detect, JobFiles) {
  TempDir dir;
  // The last argument is the count of bytes that follow the 128-byte header, so the file is filled
  // up to 128 + 8 = 136.
  Bytes prims = JobHeader(0, 0, 0, 8);
  prims.resize(136, 0);
  EXPECT_EQ(TypeOfBytes(dir, "j.bkl", prims), kFileTypeBKL);
  // The bytes are the same as for the .bkl file; the extension alone makes it a PKL.
  EXPECT_EQ(TypeOfBytes(dir, "j.PKL", prims), kFileTypePKL);
  // A raster record naming source 0 is a Targa raster, 5 a compressed one, any other a plain BKL.
  const Bytes raster(40, 1);
  EXPECT_EQ(TypeOfBytes(dir, "r.bkl", RasterJob(0, raster)), kFileTypeBKLTarga);
  EXPECT_EQ(TypeOfBytes(dir, "r.bkl", RasterJob(5, raster)), kFileTypeBKLCompressed);
  EXPECT_EQ(TypeOfBytes(dir, "r.bkl", RasterJob(3, raster)), kFileTypeBKL);
  // The third argument is the room between header and raster record. Here the 32-byte record ends
  // at 128 + 1614 + 32 = 1774 and is still found.
  EXPECT_EQ(TypeOfBytes(dir, "r.bkl", RasterJob(0, raster, 1614)), kFileTypeBKLTarga);
  // The record must lie within the bytes read.
  EXPECT_EQ(TypeOfBytes(dir, "r.bkl", RasterJob(0, raster, 1900)), kFileTypeBKL);
  // A KL job is no BKL; it is KL when its first bytes hold "!EKL".
  Bytes kl = JobHeader(1, 0, 0, 4);
  kl.resize(132, 0);
  EXPECT_EQ(TypeOfBytes(dir, "k.bkl", kl), -1);
  std::string tail = "!EKL\n";
  kl.insert(kl.end(), tail.begin(), tail.end());
  EXPECT_EQ(TypeOfBytes(dir, "k.bkl", kl), kFileTypeKL);
  // Raster data in a separate file: not a BKL of its own.
  EXPECT_EQ(TypeOfBytes(dir, "s.bkl", JobHeader(3, 0, -1, 32)), -1);
}

TEST(Detect, RasterOffsetStaysInsideTheFile) {
  TempDir dir;
  std::string path = dir.File("r.bkl");
  WriteFile(path, RasterJob(5, Bytes(100, 0), 64));
  {
    CDetect d(path.c_str(), 0);
    // The raster data follow the header, the 64 bytes before the record, and the 32-byte record
    // itself: 224.
    EXPECT_EQ(d.GetRasterOffset(), 128 + 64 + 32);
  }
  Bytes past = RasterJob(5, Bytes(100, 0), 64);
  // Word 25 holds the length of what lies between header and record. This value leads outside the
  // file, and the answer must be 0 rather than an offset that wrapped round.
  PutBE32(past, 25 * 4, 0xFFFFFF00);
  WriteFile(path, past);
  {
    CDetect d(path.c_str(), 0);
    EXPECT_EQ(d.GetRasterOffset(), 0);
  }
  // Shorter than the 128-byte header, so there is no length word to go by.
  WriteFile(path, Bytes(100, 0));
  {
    CDetect d(path.c_str(), 0);
    EXPECT_EQ(d.GetRasterOffset(), 0);
  }
}

// The header and a calibration record far longer than the bytes first read
// are written whole; a file that cannot take them reports failure.
TEST(Detect, WriteHeaderWritesAllItIsGiven) {
  TempDir dir;
  std::string path = dir.File("w.bkl");
  Bytes job = RasterJob(5, Bytes(50, 3));
  WriteFile(path, job);
  const uint32_t total = 128 + 3000;
  {
    CDetect d(path.c_str(), 1);
    // WriteHeader needs a header read before it. GetFileType does that reading below, so this
    // check has to come first.
    EXPECT_FALSE(d.WriteHeader(128)) << "the header has not been read";
    int type;
    ASSERT_TRUE(d.GetFileType(type));
    ASSERT_EQ(d.m_nCount, job.size());
    // Opens 3000 bytes between the header and what follows. Without it, the long WriteHeader below
    // would overwrite the raster record and its data.
    ASSERT_TRUE(d.MoveTail(128, 0, 3000));
    // Makes m_header large enough for the fill loop; without it the loop would write past the
    // buffer's end.
    ASSERT_TRUE(d.ReserveHeader(total));
    // Records the new length, so that GetRasterOffset later finds the record 3000 bytes further
    // on.
    PutBE32(d.m_header, 25 * 4, 3000);
    for (uint32_t i = 128; i < total; ++i) d.m_header[i] = uint8_t(i * 31);
    // One byte more than the buffer holds must be refused, not read from beyond it.
    EXPECT_FALSE(d.WriteHeader(uint32_t(d.m_header.size()) + 1));
    EXPECT_TRUE(d.WriteHeader(total));
  }
  Bytes file = ReadFileOrThrow(path);
  ASSERT_EQ(file.size(), job.size() + 3000);
  for (uint32_t i = 128; i < total; ++i) ASSERT_EQ(file[i], uint8_t(i * 31)) << i;
  EXPECT_TRUE(std::equal(job.begin() + 128, job.end(), file.begin() + total));
  {
    CDetect d(path.c_str(), 1);
    EXPECT_EQ(d.GetRasterOffset(), 128 + 3000 + 32);
  }
  {
    // Reading succeeds here, so the failure of WriteHeader can only come from the read-only mode.
    CDetect readOnly(path.c_str(), 0);
    ASSERT_TRUE(readOnly.ReadHeader());
    EXPECT_FALSE(readOnly.WriteHeader(128));
  }
  {
    // On Linux this device delivers zeros when read and fails each write for lack of space, so the
    // header can be read and the error shows up in the write alone.
    CDetect full("/dev/full", 1);
    ASSERT_TRUE(full.ReadHeader());
    EXPECT_FALSE(full.WriteHeader(128));
  }
  EXPECT_THROW(CDetect(dir.File("missing.bkl").c_str(), 0), platform::FileException);
}

// A pipe or a folder in place of a file is refused at once, never waited on.
TEST(Detect, PipesAndFoldersAreRefused) {
  TempDir dir;
  std::string fifo = dir.File("job.tga");
  // Nobody opens the other end of this pipe. A plain blocking open would wait for ever and hang
  // the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(CDetect(fifo.c_str(), 0), platform::FileException);
  EXPECT_THROW(CDetect(fifo.c_str(), 1), platform::FileException);
  EXPECT_THROW(CGSource::CreateGSourceObject(fifo, kFileTypeTarga), platform::FileException);
  EXPECT_THROW(CDetect(dir.Path().c_str(), 0), platform::FileException);
  EXPECT_THROW(CGSource::CreateGSourceObject(dir.Path().string(), kFileTypePSD), platform::FileException);
}

// Moving the tail in 1 MiB pieces gives what cutting and joining the bytes gives.
TEST(Detect, MoveTailMatchesSlicing) {
  TempDir dir;
  std::mt19937 rng(5);
  // More than two pieces of 1 MiB, so a long tail takes several rounds and the last one is
  // partial.
  Bytes base(2'600'000);
  for (auto &b : base) b = uint8_t(rng());
  struct Case {
    // The oldLen bytes at pos give way to room for newLen bytes. The cases cover overlap of the
    // tail's old and new place, shifts longer than one piece, shrinking, an empty tail at the very
    // end, and equal lengths where nothing moves.
    int64_t pos, oldLen, newLen;
  } cases[] = {
      {300, 1614, 3228},  {1000, 0, 1'300'000}, {5, 2'100'000, 17}, {0, 1'048'576, 0}, {2'599'000, 1000, 3'000'000},
      {2'600'000, 0, 10}, {128, 4000, 4000},
  };
  for (const auto &k : cases) {
    std::string path = dir.File("m.bin");
    WriteFile(path, base);
    {
      CDetect d(path.c_str(), 1);
      ASSERT_TRUE(d.MoveTail(k.pos, k.oldLen, k.newLen));
    }
    Bytes got = ReadFileOrThrow(path);
    // For a shrinking case the difference turns into a huge unsigned number, but the sum wraps
    // back: 2,600,000 + 17 - 2,100,000 = 500,017.
    ASSERT_EQ(got.size(), base.size() + size_t(k.newLen - k.oldLen)) << k.pos;
    EXPECT_TRUE(std::equal(base.begin(), base.begin() + k.pos, got.begin())) << k.pos;
    // The newLen bytes at pos are left out of both comparisons, since MoveTail promises nothing
    // about what they hold.
    EXPECT_TRUE(std::equal(base.begin() + k.pos + k.oldLen, base.end(), got.begin() + k.pos + k.newLen)) << k.pos;
  }
  // The example of a 10000-byte file.
  std::string path = dir.File("t.bin");
  WriteFile(path, Bytes(base.begin(), base.begin() + 10000));
  {
    CDetect d(path.c_str(), 1);
    ASSERT_TRUE(d.MoveTail(300, 1614, 3228));
  }
  Bytes got = ReadFileOrThrow(path);
  ASSERT_EQ(got.size(), 11614u);
  // The tail starts at 300 + 1614 = 1914 before and at 300 + 3228 = 3528 after; both leave 8086
  // bytes up to the end.
  EXPECT_TRUE(std::equal(base.begin() + 1914, base.begin() + 10000, got.begin() + 3528));
  // Regions outside the file and read-only files are refused.
  {
    CDetect d(path.c_str(), 1);
    // The region would end at 12000, beyond the 11614 bytes of the file.
    EXPECT_FALSE(d.MoveTail(11000, 1000, 10));
    EXPECT_FALSE(d.MoveTail(-1, 10, 20));
    EXPECT_FALSE(d.MoveTail(10, -5, 20));
  }
  {
    CDetect d(path.c_str(), 0);
    EXPECT_FALSE(d.MoveTail(10, 5, 20));
  }
  // The refused calls must not have changed the length.
  EXPECT_EQ(ReadFileOrThrow(path).size(), 11614u);
}

}  // namespace

// A sparse file keeps its holes when its tail moves: the zeros of a hole are
// not written out as disk, and the bytes come out as slicing gives them.
TEST(Detect, MoveTailKeepsTheHolesOfASparseFile) {
  TempDir dir;
  std::mt19937 rng(7);
  // 32 MiB long with 8 KiB of data at either end; everything between is one hole.
  constexpr size_t kLength = 32u << 20, kData = 8192;
  Bytes head(kData), tail(kData);
  // Setting the lowest bit keeps zero out of the data, so no stretch of it can be taken for part
  // of the hole.
  for (auto &b : head) b = uint8_t(rng() | 1);
  for (auto &b : tail) b = uint8_t(rng() | 1);
  // The first two cases shift the tail by 3000 bytes up and down, off any block boundary; the
  // third shifts it by exactly 4096.
  struct Case {
    int64_t pos, oldLen, newLen;
  } cases[] = {{128, 0, 3000}, {128, 3000, 0}, {100, 28, 4096 + 28}};
  for (const auto &k : cases) {
    const std::string path = dir.File("sparse.bin");
    WriteFile(path, head);
    // Growing a file by truncate adds length without writing. The tail is then appended behind the
    // hole, which brings the file to kLength.
    ASSERT_EQ(truncate(path.c_str(), off_t(kLength - kData)), 0);
    {
      platform::File f(path, platform::File::modeReadWrite);
      f.SeekToEnd();
      f.Write(tail.data(), tail.size());
    }
    {
      CDetect d(path.c_str(), 1);
      ASSERT_TRUE(d.MoveTail(k.pos, k.oldLen, k.newLen)) << k.pos;
    }
    // st_size is the length and st_blocks the disk taken, in units of 512 bytes. A hole written
    // out as zeros would take close to 32 MiB, far above the 4 MiB allowed below.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(uint64_t(st.st_size), kLength + uint64_t(k.newLen - k.oldLen)) << k.pos;
    // The two pieces that hold data are written whole, no more.
    EXPECT_LE(uint64_t(st.st_blocks) * 512, uint64_t(4) << 20) << k.pos << ": disk taken";
    const Bytes got = ReadFileOrThrow(path);
    // Builds the expected file in memory by cutting out the old bytes and putting zeros in their
    // place. Those zeros only keep the offsets right and are not compared.
    Bytes want(head);
    want.resize(kLength - kData);
    want.insert(want.end(), tail.begin(), tail.end());
    want.erase(want.begin() + k.pos, want.begin() + k.pos + k.oldLen);
    want.insert(want.begin() + k.pos, size_t(k.newLen), 0);
    // What lies in the new room is the caller's to write; the rest is the file.
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + k.pos, got.begin())) << k.pos;
    EXPECT_TRUE(std::equal(want.begin() + k.pos + k.newLen, want.end(), got.begin() + k.pos + k.newLen)) << k.pos;
  }
}
