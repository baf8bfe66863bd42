// The type a drop-box scan finds for a file from any bytes under any name:
// the detection reads through the scan's own descriptor, answers -1 or a
// file-type code, answers the same when asked again, and never changes the
// file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "drop_box.h"
#include "support/fuzz_seeds.h"
#include "support/fuzz_source.h"

namespace {

// The name is the input's first bytes up to a NUL (at most 40), so that a
// seed says its name and mutation reaches every extension.
void Split(const uint8_t *data, size_t size, std::string *name, const uint8_t **body, size_t *bodySize) {
  size_t n = 0;
  while (n < size && n < 40 && data[n] != 0) ++n;
  name->assign(reinterpret_cast<const char *>(data), n);
  const size_t skip = n < size ? n + 1 : n;
  *body = data + skip;
  *bodySize = size - skip;
}

std::vector<uint8_t> Named(const std::string &name, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> b(name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  std::vector<uint8_t> targa(18 + 2 * 2 * 3, 0x40);
  targa[0] = 0, targa[1] = 0, targa[2] = 2, targa[12] = 2, targa[13] = 0, targa[14] = 2, targa[15] = 0;
  targa[16] = 24, targa[17] = 32;
  std::vector<uint8_t> bkl(128 + 32, 0);
  bkl[3] = 6, bkl[107] = 3, bkl[127] = 32;
  const std::vector<uint8_t> hpgl = {'I', 'N', ';', 'S', 'P', '1', ';', 'P', 'A', '0', ',', '0', ';'};
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  testsupport::SeedCorpus(argc, argv,
                          {Named("PAGE.TGA", targa), Named("JOB.BKL", bkl), Named("plot.plt", hpgl),
                           Named("photo.jpg", jpeg), Named("notes.txt", {'h', 'i'})},
                          false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string name;
  const uint8_t *body = nullptr;
  size_t bodySize = 0;
  Split(data, size, &name, &body, &bodySize);
  int fd = -1;
  testsupport::FuzzMemoryFile(body, bodySize, &fd);
  const int type = DetectDropBoxType(fd, name);
  if (type < -1 || type > 14) abort();
  if (DetectDropBoxType(fd, name) != type) abort();
  std::vector<uint8_t> after(bodySize + 1);
  if (pread(fd, after.data(), after.size(), 0) != ssize_t(bodySize)) abort();
  for (size_t i = 0; i < bodySize; ++i)
    if (after[i] != body[i]) abort();
  close(fd);
  return 0;
}
