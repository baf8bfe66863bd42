// A stand-in for the engine's calibration-file probe, for the cache's thread
// test alone: built in seconds under ThreadSanitizer, where the real engine
// would take the whole engine's build.  It answers the title at byte 78 of a
// file that begins with the table signature, and the mask of its directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int Crvd32_GetKCFInfo(const char *path, char title[48],
                                                                        uint16_t *mask) {
  static const char kSignature[] = "Kestrelvision Film Calibration Table";
  uint8_t head[172 + 4 * 8] = {};
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = pread(fd, head, sizeof head, 0);
  close(fd);
  if (n < 172 || std::memcmp(head, kSignature, sizeof kSignature) != 0) return 0;
  std::memcpy(title, head + 78, 47);
  title[47] = 0;
  int count = head[170] << 8 | head[171];
  *mask = 0;
  for (int i = 0; i < count && i < 4 && 180 + 8 * i <= n; ++i) *mask = uint16_t(*mask | 1u << head[173 + 8 * i]);
  return 1;
}
