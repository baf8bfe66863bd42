// Kept rows: the decoded rows of a source that decodes only in order (a
// compressed stream), kept for deliveries that read the picture again.  The
// queue manager's road delivers a picture once per colour pass; without kept
// rows every pass decodes the whole file again.
//
// The rows go to a scratch file without a name in the temp folder ($TMPDIR,
// else /tmp): nothing of it is left on disk however the process ends, and the
// space goes back when it is closed.  The rows are never held in memory.
// Nothing here throws: a file that cannot be made, a folder without room for
// the picture and a failed write or read all end the keeping, and the source
// decodes its rows as before.
#pragma once
#include <cstdint>

class KeptRows {
 public:
  KeptRows() = default;
  ~KeptRows() { Close(); }
  KeptRows(const KeptRows &) = delete;
  KeptRows &operator=(const KeptRows &) = delete;

  // Starts keeping rows of rowBytes bytes, `rows` of them at most; false
  // (and nothing kept) when no file can be had for them.  Rows kept before
  // are dropped.
  bool Open(uint64_t rowBytes, int64_t rows);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Rows 0 .. Count() - 1 are kept.
  int64_t Count() const { return m_count; }
  // Appends row Count(); false (and the keeping ended) when it could not be
  // written.
  bool Append(const uint8_t *row);
  // Reads kept row `line` into row; false (and the keeping ended) when it
  // could not be read whole.
  bool Read(int64_t line, uint8_t *row);

 private:
  int m_fd = -1;
  uint64_t m_rowBytes = 0;
  int64_t m_count = 0;
};
