/*
 * Turns fuzz input into a readable file, on disk or in memory, and drives an image source over it.
 * The source is opened once, then set up and read for four quarter turns, and finally read through
 * a colour mask and a view port. The knobs byte selects the variations, so one input replays the
 * same way.
 */
#include "support/fuzz_source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "gsource.h"
#include "platform/file.h"

namespace testsupport {

std::string FuzzFile(const uint8_t *data, size_t size, const std::string &ext) {
  // One file per extension beside the others in the temporary folder (never
  // a folder of its own), all removed when the run ends.
  static struct Files {
    // A set, because each call with the same extension reuses one path. The static object's
    // destructor unlinks them at normal exit.
    std::set<std::string> paths;
    ~Files() {
      for (const std::string &p : paths) ::unlink(p.c_str());
    }
  } files;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("pixa-fuzz-" + std::to_string(::getpid()) + "-input" + ext)).string();
  files.paths.insert(path);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  return path;
}

std::string FuzzMemoryFile(const uint8_t *data, size_t size, int *fd) {
  *fd = memfd_create("fuzz-input", 0);
  if (*fd < 0) abort();
  // write may take fewer bytes than asked, so it is repeated from where it stopped.
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(*fd, data + done, size - done);
    if (n <= 0) abort();
    done += size_t(n);
  }
  return "/proc/self/fd/" + std::to_string(*fd);
}

void FuzzSource(const std::string &path, int type, uint8_t knobs) {
  // Just the two exception types caught below end the run quietly; others reach the caller.
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
    if (!src) return;
    const CSize size = src->GetSize();
    // Resampling reads every source pixel; keep it to sizes a fuzz run can afford.
    const bool small = int64_t(size.cx) * size.cy <= (1 << 16);
    const CSize frames[] = {CSize(48, 32), CSize(7, 61)};
    std::vector<uint8_t> buf(64 * 64 * 3 + 64);
    for (int turn = 0; turn < 4; ++turn) {
      // Bits 0 to 3 switch resampling per turn, bit 4 picks the frame. Knobs 0x15 resamples turns
      // 0 and 2 of a small image, in the 7 by 61 frame.
      const bool interpolate = small && (knobs & (1 << turn));
      const CSize frame = frames[(knobs >> 4) & 1];
      src->SetFilmRecorderOptions((knobs >> 5) & 1, turn * 90, interpolate, frame, 0x123456);
      src->GetRectRGB(buf.data(), CRect(0, 0, frame.cx, frame.cy), 0);
      // Starts three columns left of the frame, so a rectangle partly outside it is tried too.
      src->GetRectRGB(buf.data(), CRect(-3, frame.cy / 2, 5, frame.cy / 2 + 3), 0);
    }
    src->SetColorMask(knobs & 1, 1, 0);
    src->SetInterpolation(src->GetSize());
    src->SetViewPort(CRect(0, 0, std::min<int>(size.cx, 64), std::min<int>(size.cy, 64)));
    src->GetRectRGB(buf.data(), CRect(0, 0, 8, 8), 0);
  } catch (const CGSourceException &) {
  } catch (const platform::FileException &) {
  }
}

}  // namespace testsupport
