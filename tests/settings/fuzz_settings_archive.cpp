// Job settings records from damaged archives: a load ends in the archive's
// exception or in a record that stores to an archive which loads back to the
// same record.  (Stored bytes may differ from the input: a short string may
// come with a longer length form than the one the store writes.)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/archive.h"
#include "settings_record.h"

namespace {

// A file holding the bytes, reachable by path, that lives in memory only.
std::string MemoryFile(const uint8_t *data, size_t size, int *fd) {
  *fd = memfd_create("settings-archive", 0);
  if (*fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(*fd, data + done, size - done);
    if (n <= 0) abort();
    done += size_t(n);
  }
  return "/proc/self/fd/" + std::to_string(*fd);
}

std::string Stored(CSettings &s, int version) {
  int fd = memfd_create("settings-store", 0);
  if (fd < 0) abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    platform::File f(path, platform::File::modeWrite);
    platform::Archive ar(f, platform::Archive::store);
    s.Serialize(ar, version);
    ar.Close();
  }
  std::string out(size_t(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, out.data(), out.size(), 0) != ssize_t(out.size())) abort();
  close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int version = (data[0] & 1) ? 6 : 4;
  int fd;
  std::string path = MemoryFile(data + 1, size - 1, &fd);
  CSettings s;
  bool loaded = false;
  try {
    platform::File f(path, platform::File::modeRead);
    platform::Archive ar(f, platform::Archive::load);
    s.Serialize(ar, version);
    loaded = true;
  } catch (const platform::ArchiveException &) {
  } catch (const platform::FileException &) {
  }
  close(fd);
  if (loaded) {
    std::string once = Stored(s, version);
    int fd2;
    std::string path2 = MemoryFile(reinterpret_cast<const uint8_t *>(once.data()), once.size(), &fd2);
    CSettings back;
    platform::File f(path2, platform::File::modeRead);
    platform::Archive ar(f, platform::Archive::load);
    back.Serialize(ar, version);  // must not throw
    close(fd2);
    if (Stored(back, version) != once) abort();
  }
  return 0;
}
