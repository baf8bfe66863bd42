// Queue files from damaged bytes: a load ends in the archive's exception or
// the invalid mark, or in a queue that stores to a file which loads back to
// the same jobs and fields.  Nothing is read beyond the bytes given.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app_messages.h"
#include "platform/archive.h"
#include "platform/message_service.h"
#include "queue_doc.h"
#include "support/fuzz_source.h"
#include "wincorvd_app.h"

namespace {

// Loads a queue file into doc; false when it is refused.
bool Load(CWinCorvdDoc &doc, const std::string &path) {
  try {
    platform::File f(path, platform::File::modeRead);
    platform::Archive ar(f, platform::Archive::load);
    doc.Serialize(ar);
  } catch (const platform::ArchiveException &) {
    return false;
  }
  return !doc.m_bInvalid;
}

std::string Store(CWinCorvdDoc &doc, int *fd) {
  *fd = memfd_create("queue-store", 0);
  if (*fd < 0) abort();
  const std::string path = "/proc/self/fd/" + std::to_string(*fd);
  platform::File f(path, platform::File::modeWrite);
  platform::Archive ar(f, platform::Archive::store);
  doc.Serialize(ar);
  ar.Close();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static platform::MessageScript quiet;  // texts of refusals are not shown
  static MessageQueue ui;
  static CWinCorvdApp app(ui);
  app.profile.autoStart = 0;  // a loaded queue never starts a runner here
  int fd = -1;
  const std::string path = testsupport::FuzzMemoryFile(data, size, &fd);
  CWinCorvdDoc doc(app);
  const bool loaded = Load(doc, path);
  close(fd);
  if (!loaded) return 0;
  int out = -1;
  const std::string stored = Store(doc, &out);
  CWinCorvdDoc again(app);
  if (!Load(again, stored)) abort();
  if (again.Jobs().size() != doc.Jobs().size() || again.m_strName != doc.m_strName ||
      again.m_port.m_nPort != doc.m_port.m_nPort || again.m_strDropBox != doc.m_strDropBox)
    abort();
  close(out);
  quiet.Clear();
  return 0;
}
