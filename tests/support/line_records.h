// The line records the recorder and its server take, decoded plainly for
// checks: a signed 16-bit big-endian count, then that many PackBits bytes
// when it is positive, or -count raw bytes when it is negative.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Decodes n PackBits bytes into *out (replacing it); false when a packet
// does not lie whole inside the n bytes or is the no-op header 128, which
// no writer here emits.
inline bool PackBitsDecodePlain(const uint8_t *src, size_t n, std::vector<uint8_t> *out) {
  out->clear();
  for (size_t i = 0; i < n;) {
    const int h = src[i++];
    if (h < 128) {
      if (n - i < size_t(h) + 1) return false;
      out->insert(out->end(), src + i, src + i + h + 1);
      i += size_t(h) + 1;
    } else if (h > 128) {
      if (i >= n) return false;
      out->insert(out->end(), size_t(257 - h), src[i++]);
    } else {
      return false;
    }
  }
  return true;
}

// Walks a stream of line records.
class LineRecordReader {
 public:
  LineRecordReader(const uint8_t *data, size_t size) : p_(data), size_(size) {}
  bool AtEnd() const { return at_ == size_; }
  size_t Offset() const { return at_; }
  // The next record's line into *line; false when the stream ends inside
  // the record or its packed bytes do not decode whole.
  bool Next(std::vector<uint8_t> *line) {
    if (size_ - at_ < 2) return false;
    const int count = int16_t(uint16_t(p_[at_] << 8 | p_[at_ + 1]));
    at_ += 2;
    const size_t n = count < 0 ? size_t(-count) : size_t(count);
    if (size_ - at_ < n) return false;
    const uint8_t *b = p_ + at_;
    at_ += n;
    if (count < 0) {
      line->assign(b, b + n);
      return true;
    }
    return PackBitsDecodePlain(b, n, line);
  }

 private:
  const uint8_t *p_;
  size_t size_, at_ = 0;
};

}  // namespace testsupport
