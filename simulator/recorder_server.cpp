/*
 * Plays the server's side of a page job and keeps what the host sends. Phase sets the status and
 * progress to be queried and decides where Data puts the bytes that follow; ServerRecord cuts the
 * job bytes into parts by the lengths in their header.
 */
#include "simulator/recorder_server.h"

#include <algorithm>
#include <cstddef>

#include "simulator/device_codes.h"

namespace sim {

uint32_t ServerRecord::HeaderWord(int i) const {
  if (i < 0 || i >= 32 || job.size() < 128) return 0;
  const uint8_t *p = job.data() + 4 * i;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> ServerRecord::Header() const {
  if (job.size() < 128) return {};
  return {job.begin(), job.begin() + 128};
}

std::vector<uint8_t> ServerRecord::Calibration() const {
  // 64 bits keep the sum below from wrapping: a length of 0xFFFFFFFF plus 128 would be 127 in 32
  // bits.
  const uint64_t n = HeaderWord(25);
  if (job.size() < 128 + n) return {};
  return {job.begin() + 128, job.begin() + 128 + static_cast<std::ptrdiff_t>(n)};
}

std::vector<uint8_t> ServerRecord::Primitives() const {
  // Primitives follow the calibration directly: 256 calibration bytes put them at 384.
  const uint64_t at = 128 + uint64_t(HeaderWord(25)), n = HeaderWord(31);
  if (job.size() < at + n) return {};
  return {job.begin() + static_cast<std::ptrdiff_t>(at), job.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

std::vector<uint8_t> RecorderServer::NoRequests() {
  // Kind 1, band height 100, no passes, and a first record that ends the table.
  std::vector<uint8_t> t(20 + 60, 0);
  t[1] = 1;
  t[3] = 100;
  return t;
}

std::string RecorderServer::Phase(int32_t phase) {
  record_.phases.push_back(phase);
  if (phase == kServerJobStart || phase == kServerJobData || phase == kServerRaster) dataPhase_ = phase;
  ServerStep step;
  const bool scripted = next_ < script_.steps.size();
  if (scripted) step = script_.steps[next_++];
  status_ = step.status;
  progress_ = step.progress;
  switch (phase) {
    case kServerJobStart: record_.job.clear(); break;
    // The table's size replaces even a scripted progress here.
    case kServerRequests: progress_ = static_cast<int32_t>(requests_.size()); break;
    case kServerRaster:
      // Opens an empty entry for this copy, which Data then appends to.
      record_.rasters.emplace_back();
      if (!scripted) progress_ = 1;
      break;
    case kServerPoll:
      // The cap keeps the shifted count positive in an int32_t; 3 copies give 0x30000.
      if (!scripted) progress_ = static_cast<int32_t>(std::min<uint32_t>(record_.HeaderWord(1), 0x3FFF) << 16);
      break;
    default: break;
  }
  return "server phase " + std::to_string(phase) + " status " + std::to_string(status_) + " progress " +
         std::to_string(progress_);
}

void RecorderServer::Data(const uint8_t *p, uint32_t len) {
  // The record is bounded: a runaway host fills it and no more.
  constexpr size_t kMaxRecord = size_t(256) << 20;
  size_t held = record_.job.size();
  for (const auto &r : record_.rasters) held += r.size();
  // A block that would pass the limit is dropped whole, not cut.
  if (held + len > kMaxRecord) return;
  if (dataPhase_ == kServerRaster && !record_.rasters.empty())
    record_.rasters.back().insert(record_.rasters.back().end(), p, p + len);
  else
    record_.job.insert(record_.job.end(), p, p + len);
}

}  // namespace sim
