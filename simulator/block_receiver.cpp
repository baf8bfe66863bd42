/*
 * Assembles incoming bytes into six-byte command blocks, with data where a write announces it, and
 * executes each on the recorder. A read block leaves an answer, which the caller takes by nibbles
 * or whole bytes. A streamed block turns all later bytes into data, passed on in pieces, until
 * Synchronise ends the stream and resets the state.
 */
#include "simulator/block_receiver.h"

#include "simulator/device_codes.h"

namespace sim {

namespace {
// Streamed data goes to the recorder in pieces of this size.
constexpr size_t kStreamPiece = 16384;
}  // namespace

uint8_t BlockReceiver::Nibble() const {
  // Low nibble first: 0xA5 gives 5, then 0xA. This only looks; TakeNibble moves on.
  if (!AnswerPending()) return 0;
  const uint8_t b = answer_[nibble_ / 2];
  return (nibble_ & 1) ? b >> 4 : b & 0x0F;
}

void BlockReceiver::TakeNibble() {
  if (!AnswerPending()) return;
  if (++nibble_ == answer_.size() * 2) {
    bytesOut += answer_.size();
    answer_.clear();
    nibble_ = 0;
  }
}

int BlockReceiver::TakeByte() {
  // A byte can be taken only on a byte boundary, so after a single nibble this answers -1.
  if (!AnswerPending() || (nibble_ & 1)) return -1;
  // Read before the nibbles are taken, since taking the last one clears the answer.
  const int b = answer_[nibble_ / 2];
  TakeNibble();
  TakeNibble();
  return b;
}

void BlockReceiver::Flush() {
  if (payload_.empty()) return;
  const uint8_t block[6] = {kBlockStreamed, 0, 0, 0, 0, kWriteData};
  recorder_->DrainAll();  // the card's buffer paced the data
  recorder_->Execute(block, payload_.data(), static_cast<uint32_t>(payload_.size()), nullptr, 0, nullptr);
  payload_.clear();
}

void BlockReceiver::Synchronise() {
  // Streamed data still held is delivered first; an unfinished block or write is dropped.
  if (streaming_) Flush();
  streaming_ = false;
  blockHave_ = 0;
  payload_.clear();
  payloadWant_ = 0;
  answer_.clear();
  nibble_ = 0;
}

void BlockReceiver::Answer(std::vector<uint8_t> bytes) {
  answer_ = std::move(bytes);
  nibble_ = 0;
}

void BlockReceiver::Byte(uint8_t b) {
  ++bytesIn;
  if (streaming_) {
    payload_.push_back(b);
    if (payload_.size() >= kStreamPiece) Flush();
    return;
  }
  if (blockHave_ < 6) {
    block_[blockHave_++] = b;
    if (blockHave_ < 6) return;
    if (block_[0] == kBlockStreamed) {
      blockHave_ = 0;
      streaming_ = true;
      payload_.clear();
      return;
    }
    if (block_[0] == kBlockWrite) {
      // The length is high byte first: 0x02, 0x10 means 528 bytes. A write of length 0 has no data
      // to wait for and executes at once.
      payloadWant_ = static_cast<uint32_t>(block_[3]) << 8 | block_[4];
      payload_.clear();
      if (payloadWant_ > 0) return;
    }
  } else {
    payload_.push_back(b);
    if (payload_.size() < payloadWant_) return;
  }
  // A whole block (with its data): hand it to the recorder.
  blockHave_ = 0;
  recorder_->DrainAll();  // the handshake paced the data: the device kept up
  if (block_[0] == kBlockRead) {
    std::vector<uint8_t> answer(block_[4], 0);
    const int mode = block_[5] >> 6;
    if (offerStreaming && mode == kReadStatus && answer.size() == 6) {
      answer = {kReadStatus, 0, 0, 0, 1, 0xC0};
    } else {
      uint32_t done = 0;
      recorder_->Execute(block_, nullptr, 0, answer.data(), static_cast<uint32_t>(answer.size()), &done);
    }
    Answer(std::move(answer));
  } else {
    if (block_[0] == kBlockReadyTest) ++readyTests;
    if (block_[0] == kBlockWrite && block_[5] == kWriteData) {
      // Only the latest kWritesKept sizes stay; the oldest makes room.
      if (dataWrites.size() == kWritesKept) dataWrites.erase(dataWrites.begin());
      dataWrites.push_back(static_cast<uint32_t>(payload_.size()));
    }
    recorder_->Execute(block_, payload_.data(), static_cast<uint32_t>(payload_.size()), nullptr, 0, nullptr);
  }
  payload_.clear();
}

}  // namespace sim
