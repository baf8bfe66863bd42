// The recorder server the maker's interface runs when "-bklout" hands it a
// page: the job phases of command 249, the status and progress it answers
// (queries 80 and 81), the raster-request table it sends (query 83) and a
// record of everything the host sent in each phase.
//
// Tests script the server: each phase command takes the next scripted step
// for its status and progress.  With the script used up the server is an
// ideal one: status 0; at phase 2 query 81 answers the table's size; at
// phase 3 the progress asks for the copy's raster data; at phase 4 every
// copy of the job header is done.  Without a scripted table it asks for no
// rasters (a table of kind 1 whose first record ends it).
//
// Data belongs to the phase that announced it: phase 1 the job, phase 3 the
// copy's rasters; the status polls (phase 4) a host makes while it sends
// rasters do not change where the data goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ServerStep {
  int32_t status = 0;
  int32_t progress = 0;
};

struct ServerScript {
  std::vector<ServerStep> steps;  // one per phase command, in order
  std::vector<uint8_t> requests;  // the raster-request table, as sent (big-endian)
};

// What the host sent, split by phase.
struct ServerRecord {
  std::vector<int> phases;                    // every phase command in order
  std::vector<uint8_t> job;                   // data after phase 1: header, calibration, primitives
  std::vector<std::vector<uint8_t>> rasters;  // data after each phase 3
  // The parts of `job` by the sizes the header announces (words 25 and 31,
  // big-endian); empty when the job data is shorter than the header says.
  std::vector<uint8_t> Header() const;
  std::vector<uint8_t> Calibration() const;
  std::vector<uint8_t> Primitives() const;
  uint32_t HeaderWord(int i) const;
};

class RecorderServer {
 public:
  explicit RecorderServer(const ServerScript &s)
      : script_(s), requests_(s.requests.empty() ? NoRequests() : s.requests) {}

  // Command 249 with a phase; the transcript line it leaves.
  std::string Phase(int32_t phase);
  void Data(const uint8_t *p, uint32_t len);
  int32_t Status() const { return status_; }
  int32_t Progress() const { return progress_; }
  const std::vector<uint8_t> &Requests() const { return requests_; }
  // The table of an ideal server that wants no rasters.
  static std::vector<uint8_t> NoRequests();

  const ServerRecord &record() const { return record_; }

 private:
  ServerScript script_;
  std::vector<uint8_t> requests_;
  size_t next_ = 0;
  int dataPhase_ = 0;  // the phase whose data is arriving
  int32_t status_ = 0, progress_ = 0;
  ServerRecord record_;
};

}  // namespace sim
