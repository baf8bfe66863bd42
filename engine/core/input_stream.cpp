#include "core/input_stream.h"

#include <array>
#include <cstring>

#include "core/arena.h"
#include "core/engine_error.h"
#include "core/packbits.h"

uint8_t *StreamBuffer = nullptr;
FileId StreamOwner = kStreamNoOwner;
int StreamAvail = 0;
uint8_t *StreamCur = nullptr;
uint32_t StreamPos = 0;
uint8_t *StreamLastRecord = nullptr;

namespace {

// The buffer's size: kStreamBufferSize, or that of a lent buffer.
int streamSize = kStreamBufferSize;
uint8_t *ownBuffer = nullptr;  // the stream's own while a buffer is lent

// The descrambling table of mode 2: a fixed byte sequence of this system (a 32-bit linear congruential sequence, top
// byte of each step).
constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> t{};
  uint32_t x = 0x4B56A5C3u;
  for (int i = 0; i < 256; ++i) {
    x = x * 1664525u + 1013904223u;
    t[size_t(i)] = uint8_t(x >> 24);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();

void Descramble(uint8_t *p, int n, uint32_t position) {
  for (int i = 0; i < n; ++i) p[i] ^= kTable[(position + uint32_t(i)) & 0xFF];
}

// Gives the buffer up: the file that owned it is sought back to where its
// reader stopped.
void ReleaseOwner() {
  if (StreamOwner != kStreamNoOwner && StreamAvail > 0) FileSeek(long(StreamPos), StreamOwner);
  StreamOwner = kStreamNoOwner;
  StreamAvail = 0;
  StreamCur = StreamBuffer;
}

// Raises 12.  Inside a cleanup run, where the raise returns, the request
// gets a defined result: the buffer is given up and n zero bytes are handed
// out (no record at all when n does not fit the buffer).
bool Raise12(int n = 0) {
  EngineRaiseOrReturn(kErrRead);
  ReleaseOwner();
  if (StreamBuffer && n >= 0 && n <= streamSize) {
    std::memset(StreamBuffer, 0, size_t(n));
    StreamLastRecord = StreamBuffer;
  } else {
    StreamLastRecord = nullptr;
  }
  return false;
}

}  // namespace

const uint8_t *const StreamDescrambleTable = kTable.data();

void StreamInit() {
  StreamBuffer = static_cast<uint8_t *>(RIPSpaceGet(kStreamBufferSize));
  streamSize = kStreamBufferSize;
  ownBuffer = nullptr;
  StreamOwner = kStreamNoOwner;
  StreamAvail = 0;
  StreamCur = StreamBuffer;
  StreamPos = 0;
  StreamLastRecord = StreamBuffer;
}

void StreamLendBuffer(uint8_t *buffer, int size) {
  if (!buffer || size < kStreamBufferSize || !StreamBuffer) return;
  ReleaseOwner();
  if (!ownBuffer) ownBuffer = StreamBuffer;
  StreamBuffer = StreamCur = StreamLastRecord = buffer;
  streamSize = size;
}

void StreamReturnBuffer() {
  if (!ownBuffer) return;
  ReleaseOwner();
  StreamBuffer = StreamCur = StreamLastRecord = ownBuffer;
  ownBuffer = nullptr;
  streamSize = kStreamBufferSize;
}

// A buffer filled from a file is forgotten when the file table lets the file go.
static const bool streamWatchesFiles = (FileCloseWatch(StreamForgetFile), true);

void StreamForgetFile(FileId id) {
  if (StreamOwner == id) {
    StreamOwner = kStreamNoOwner;
    StreamAvail = 0;
    StreamCur = StreamBuffer;
  }
}

void StreamRead(int n, FileId id, int mode) {
  if (n < 0 || !StreamBuffer) {
    Raise12(n);
    return;
  }
  if (StreamOwner == id && StreamAvail >= n) {
    StreamLastRecord = StreamCur;
    if (mode == kStreamScrambled) Descramble(StreamCur, n, StreamPos);
    StreamCur += n;
    StreamPos += uint32_t(n);
    StreamAvail -= n;
    return;
  }
  if (n > streamSize) {
    Raise12(n);
    return;
  }
  int keep = 0;
  if (StreamOwner != id) {
    ReleaseOwner();
  } else {
    keep = StreamAvail;
    std::memmove(StreamBuffer, StreamCur, size_t(keep));
  }
  StreamOwner = id;
  StreamAvail = 0;
  long filePos = FileTell(id);
  if (filePos < 0) {
    Raise12(n);
    return;
  }
  int got = FileRead(StreamBuffer + keep, streamSize - keep, id);
  int avail = keep + got - n;
  if (avail < 0) {
    // The file ended before n bytes: the kept bytes go back to the file.
    StreamAvail = keep + got;
    StreamCur = StreamBuffer;
    StreamPos = uint32_t(filePos - keep);
    ReleaseOwner();
    Raise12(n);
    return;
  }
  StreamPos = uint32_t(filePos - keep + n);
  StreamLastRecord = StreamBuffer;
  StreamCur = StreamBuffer + n;
  StreamAvail = avail;
  if (mode == kStreamScrambled) Descramble(StreamBuffer, n, StreamPos - uint32_t(n));
}

void StreamCopy(void *dst, int n, FileId id, int mode) {
  if (n < 0) {
    Raise12();
    return;
  }
  if (n < streamSize) {
    StreamRead(n, id, mode);
    if (StreamLastRecord && n) std::memcpy(dst, StreamLastRecord, size_t(n));
    return;
  }
  uint8_t *out = static_cast<uint8_t *>(dst);
  int first = 0;
  if (StreamOwner == id) {
    first = StreamAvail < n ? StreamAvail : n;
    StreamRead(first, id, mode);
    if (first) std::memcpy(out, StreamLastRecord, size_t(first));
  } else {
    ReleaseOwner();
  }
  // The buffer is used up (or belongs to nobody): the rest comes straight
  // from the file, which stands where the stream stopped.
  StreamOwner = kStreamNoOwner;
  StreamAvail = 0;
  StreamCur = StreamBuffer;
  long pos = FileTell(id);
  if (pos < 0) return;
  int rest = n - first;
  int got = FileRead(out + first, rest, id);
  if (got != rest) {
    Raise12();
    return;
  }
  if (mode == kStreamScrambled) Descramble(out + first, rest, uint32_t(pos));
}

void StreamSkip(int n, FileId id, int mode) {
  (void)mode;
  if (n < 0) {
    Raise12();
    return;
  }
  // Skipped bytes are handed out to nobody, so they need no descrambling.
  while (n > 0) {
    int step = n < streamSize ? n : streamSize;
    StreamRead(step, id, 0);
    if (!StreamBuffer) return;
    n -= step;
  }
}

void StreamSeek(long pos, FileId id, int mode) {
  (void)mode;
  if (pos < 0) {
    Raise12();
    return;
  }
  if (StreamOwner == id && pos >= long(StreamPos) && pos <= long(StreamPos) + StreamAvail) {
    int ahead = int(pos - long(StreamPos));
    StreamCur += ahead;
    StreamAvail -= ahead;
    StreamPos = uint32_t(pos);
    return;
  }
  if (StreamOwner != id) ReleaseOwner();
  FileSeek(pos, id);
  StreamOwner = id;
  StreamAvail = 0;
  StreamCur = StreamBuffer;
  StreamPos = uint32_t(pos);
}

long StreamTell(FileId id) {
  if (StreamOwner == id && StreamAvail > 0) return long(StreamPos);
  return FileTell(id);
}

int StreamReadPackedRow(uint8_t **dst, int dstLen, int rowBytes, FileId id, int mode, int packType) {
  int countBytes = rowBytes > 250 ? 2 : 1;
  StreamRead(countBytes, id, mode);
  if (!StreamLastRecord) return 0;
  int length = countBytes == 2 ? (StreamLastRecord[0] << 8) | StreamLastRecord[1] : StreamLastRecord[0];
  uint8_t *out = *dst;
  uint8_t *outEnd = out + (dstLen > 0 ? dstLen : 0);
  int remaining = length;
  while (remaining > 0) {
    int chunk = remaining < streamSize ? remaining : streamSize;
    StreamRead(chunk, id, mode);
    if (!StreamLastRecord) break;
    // The checked decoders stop before a packet the piece does not hold whole.
    int used = 0;
    int room = int(outEnd - out);
    out += packType == 3 ? WordRunDecodeChecked(StreamLastRecord, chunk, out, room, &used)
                         : PackBitsDecodeChecked(StreamLastRecord, chunk, out, room, &used);
    if (chunk == remaining || out >= outEnd) {
      // The row's last piece, or the row is full: the rest of its packed
      // bytes is passed over.
      if (chunk < remaining) StreamSkip(remaining - chunk, id, mode);
      break;
    }
    // A packet cut by the piece's end is read again with the next piece.
    if (used == 0) {
      Raise12();
      break;
    }
    if (used < chunk) StreamSeek(StreamTell(id) - (chunk - used), id, mode);
    remaining -= used;
  }
  *dst = out;
  return countBytes + length;
}
