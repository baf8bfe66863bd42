// The simulated recorder's output folder: each frame it keeps becomes
// frameNNNN.png with its transcript frameNNNN.txt beside it, numbered from
// 0001.  Several recorders, in one process or in several, may share the
// folder, and anything may already lie in it, so a name is never replaced and
// a link is never followed: both files are written whole under temporary
// names created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) in the folder, then
// take the lowest number from the hint on whose two names are both free, by
// link(), which fails when the name exists.  A frame that cannot be stored
// leaves nothing behind; a process killed while it writes leaves its
// temporaries (".frame-PID-N.png", ".frame-PID-N.txt"), which the next
// recorder that starts on the folder takes away.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct StoredFrame {
  std::string png, transcript;  // the final names
  int number = 0;
};

// Rows of the frame come from row(ctx, y) as width x 3 RGB bytes; the
// transcript is lines[from..] one a line.  *next is where the search for a
// free number starts and becomes the number after the one taken.  False
// with *error set when the frame could not be stored.
bool StoreFrame(const std::string &dir, int *next, int width, int height, const uint8_t *(*row)(void *ctx, int y),
                void *ctx, const std::vector<std::string> &lines, size_t from, StoredFrame *out, std::string *error);

// Removes the temporaries that recorders of processes which no longer run
// left in dir (a kill between writing a frame and publishing it); those of
// running processes stay.  Answers how many went.
int SweepStaleTemporaries(const std::string &dir);

template <typename RowFn>
bool StoreFrame(const std::string &dir, int *next, int width, int height, RowFn row,
                const std::vector<std::string> &lines, size_t from, StoredFrame *out, std::string *error) {
  return StoreFrame(
      dir, next, width, height, [](void *ctx, int y) -> const uint8_t * { return (*static_cast<RowFn *>(ctx))(y); },
      &row, lines, from, out, error);
}

}  // namespace sim
