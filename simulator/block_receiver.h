// The recorder's interface side of a byte-wide port: the bytes the host sends
// are parsed into 6-byte command blocks and the data behind a write, each
// whole block goes to the recorder model, and the answer to a read waits to
// be taken, a nibble or a byte at a time.  The link ports and the interface
// card share it.
//
// The card's streamed write ({0x8A, 0, 0, 0, 0, 0x40}) has no length: every
// byte behind it is data until the host's next synchronisation pulse.
#pragma once
#include <cstdint>
#include <vector>

#include "simulator/film_recorder.h"

namespace sim {

class BlockReceiver {
 public:
  explicit BlockReceiver(FilmRecorder *recorder) : recorder_(recorder) {}

  // One byte from the host.
  void Byte(uint8_t b);
  // The synchronisation pulse: streamed data is handed over, a partial block
  // and an untaken answer are dropped.
  void Synchronise();

  // The answer of the last read block.
  bool AnswerPending() const { return nibble_ < answer_.size() * 2; }
  // The next nibble (low half of a byte first); 0 when none is pending.
  uint8_t Nibble() const;
  void TakeNibble();
  // The next whole byte, or -1 when none is pending at a byte boundary.
  int TakeByte();

  // The card answers its streaming test read (mode 2, 6 bytes) with the one
  // byte 0xC0 when it takes streamed writes.
  bool offerStreaming = false;
  uint64_t bytesIn = 0, bytesOut = 0;
  // For tests: ready tests seen, and the payload lengths of the last data
  // writes (at most kWritesKept, oldest first).
  static constexpr size_t kWritesKept = 64;
  int readyTests = 0;
  std::vector<uint32_t> dataWrites;

 private:
  void Flush();
  void Answer(std::vector<uint8_t> bytes);

  FilmRecorder *recorder_;
  uint8_t block_[6];
  int blockHave_ = 0;
  std::vector<uint8_t> payload_;
  uint32_t payloadWant_ = 0;
  bool streaming_ = false;
  std::vector<uint8_t> answer_;
  size_t nibble_ = 0;  // next nibble: byte nibble_ / 2, low half first
};

}  // namespace sim
