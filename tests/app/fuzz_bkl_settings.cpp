// A dropped BKL file's header from damaged bytes, as the queue reads it into
// a job and writes the job's settings back before exposing it: nothing is
// read or written outside the file, a header whose lengths fit announces
// at least itself, and a BKL file's header that was written reads back with
// the copies and an aspect the settings may hold.  A calibration table of the
// first recorder that uses them lies in the system root, so that a header
// whose film is 0 is compared with and given a real table.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bkl_settings.h"
#include "platform/message_service.h"
#include "support/fuzz_seeds.h"
#include "support/fuzz_source.h"
#include "support/kcf_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr int kTableModel = 1;  // letter B, recorder 1000: the fixture's tables
const char kTableTitle[] = "Fuzz film";

std::unique_ptr<testsupport::TempRoot> root;

void PutBe32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A raster BKL of one film, and one that carries a calibration record of
// recorder 1000 (film 0).
std::vector<uint8_t> Seed(uint32_t film, uint32_t calibration) {
  std::vector<uint8_t> b(128 + calibration + 32 + 16, 0);
  PutBe32(b, 0, 6), PutBe32(b, 4, 2), PutBe32(b, 8, 2), PutBe32(b, 44, film | 0x20);
  PutBe32(b, 48, 100), PutBe32(b, 52, 100), PutBe32(b, 56, 100), PutBe32(b, 76, 256);
  PutBe32(b, 100, calibration), PutBe32(b, 104, 3), PutBe32(b, 124, 32);
  if (calibration >= 22) b[128 + 20] = 1000 >> 8, b[128 + 21] = 1000 & 0xFF;
  const size_t r = 128 + calibration;
  PutBe32(b, r + 12, 1500), PutBe32(b, r + 16, 1000), PutBe32(b, r + 24, 128 * 257);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  root = std::make_unique<testsupport::TempRoot>("bkl-fuzz");
  const std::filesystem::path kcf = root->Path() / "KNDATA" / "kcf";
  std::filesystem::create_directories(kcf);
  const std::vector<uint8_t> table =
      testsupport::KcfFile(kTableTitle, {{0, testsupport::KcfRecordBytes(testsupport::KcfRecordWords(0))},
                                         {1, testsupport::KcfRecordBytes(testsupport::KcfRecordWords(1))}});
  std::ofstream(kcf / "B35EOF.KCF", std::ios::binary)
      .write(reinterpret_cast<const char *>(table.data()), std::streamsize(table.size()));
  testsupport::SeedCorpus(argc, argv, {Seed(3, 0), Seed(0, 64), Seed(0, 0)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static platform::MessageScript quiet;  // the "other recorder" message is not shown
  if (size < 1) return 0;
  // The knobs byte: the model, unattended operation and what the job
  // asks of the film when the header is written.
  const uint8_t knobs = data[0];
  int fd = -1;
  const std::string path = testsupport::FuzzMemoryFile(data + 1, size - 1, &fd);
  CSettings defaults;
  defaults.m_nModelType = kTableModel;
  CSettings s = defaults;
  s.m_nModelType = (knobs & 1) ? kTableModel : int(knobs >> 4) - 1;
  int showOnce = 1;
  try {
    CDetect detect(path.c_str(), 1);
    // The queue reads and rewrites the headers of BKL files only; any
    // other type is read and written here all the same, but need not stay
    // that type once its bytes are rewritten.
    int type = -1;
    const bool bkl = detect.GetFileType(type) && (type == 4 || type == 8 || type == 14);
    const bool fits = BKLLengthsFit(detect);
    const uint64_t announced = BKLAnnouncedLength(detect);
    if (fits && announced < 128) abort();
    const bool read = ReadBKLHeaderSettings(detect, s, defaults, showOnce, (knobs & 2) != 0);
    if (read && !fits) abort();  // a header whose lengths do not fit is never read by them
    if (read && !CSettings::AspectInRange(s.m_dAspect)) abort();
    switch ((knobs >> 2) & 3) {
      case 0: break;  // as read
      case 1: s.m_nFilm = 0, s.m_strFilmTitle = kTableTitle; break;
      case 2: s.m_nFilm = 2; break;
      case 3: s.m_nResolution = int(knobs >> 6); break;
    }
    const HeaderRewrite written = WriteBKLHeaderSettings(detect, s);
    if (bkl && read && written == HeaderRewrite::kWritten) {
      CDetect again(path.c_str(), 0);
      CSettings back = defaults;
      back.m_nModelType = s.m_nModelType;
      int once = 0;
      if (!ReadBKLHeaderSettings(again, back, defaults, once, true)) abort();
      if (back.m_nCopies != s.m_nCopies || !CSettings::AspectInRange(back.m_dAspect)) abort();
    }
  } catch (const platform::FileException &) {
  }
  close(fd);
  quiet.Clear();
  return 0;
}
