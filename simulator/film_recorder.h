// The simulated film recorder: one deterministic model of the device and its
// interface, with no threads of its own.  Every transport hands it the same
// blocks: a 6-byte command block (ready test, read, write) and the bytes that
// follow a write or the room for what a read returns.  The model keeps the
// recorder's state (service, set-up, exposure, passes, colour table, buffer
// fill), exposes the lines it receives into a frame and writes every exposed
// frame as a PNG file, with a transcript of what it received.
//
// The mirror mode (command 7) says where the lines go on the film: 1 the
// first line received is the top of the frame, 0 it is the bottom (the host
// sends a picture stored bottom row first in stored order with mirror 0).
// Frames are kept and written as the film shows them, top row first.
//
// The light of each colour: a line value goes through the pass's colour
// table, then is scaled by the colour's percent, which is its balance
// (commands 41-43) or, once an extended set-up sent one, its intensity
// (80-82), times its repetitions (83-85), and capped at full light; a set-up
// (command 0) puts every colour back to 100 % and one repetition.  The
// minimum exposure time (33) makes a real frame take longer, not lighter:
// the frame does not change with it.
//
// A frame that cannot be written to the output folder was not kept: the end
// of the exposure then leaves recorder error 24 for query 1, so that the host
// sees the exposure fail.
//
// Answers to reads start with a 5-byte header {mode, 0, 0, 0, count} whose
// last byte is the number of data bytes that follow; the rest of the
// requested length is padded with zeros.  Read modes: 0 the pending answer
// (query, block, echo), 1 identification, 2 status {flags, free buffer as 24
// bits big-endian}, 3 the pending answer under the older printer protocol.
// A read of 5 bytes or less only peeks: the answer is used up by reads that
// carry data.
//
// A downloaded program arrives as data blocks of its record codes
// (device_codes.h): query 94 answers the 32-bit sum of their data bytes,
// command 251 with 254 abandons the download, data block 251 {32, text} sets
// the software version that query 93 answers.
//
// Query 96 answers the interface kind, which is also the processor type the
// downloader checks (1 Corvad II/IV, 0 RISC Corvad).  The recorder's
// interface answers it under the server service only while a server program
// is present (the probe takes exactly those 4 bytes as "server present") and
// with no answer bytes otherwise, as query 1 does; outside that service, and
// always on the debugger, it answers the kind.
//
// The server personality identifies itself as " KFR/R " with its firmware
// version; under the server service, once a server program is present, it
// serves the job phases, queries 80, 81 and 83 and takes the data as the
// server's (recorder_server.h), and its status read reports the interface's
// memory as the free space.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "simulator/device_codes.h"
#include "simulator/recorder_server.h"

namespace sim {

enum class Personality {
  kMaker,     // the maker's film recorder
  kDebugger,  // the maker's interface running its debugger (takes downloads)
  kServer,    // the maker's interface running the recorder server (banner " KFR/R ")
  kPrinter,   // an interface speaking the older printer protocol
  kUnknown,   // some other device on the bus
};

struct RecorderSettings {
  Personality personality = Personality::kMaker;
  std::string firmware = "04.11";  // version text of the identification
  int recorderType = 1002;         // query 36
  uint32_t capabilities = 0x1014;  // query 34: 8K and 16K supported, single colour
  int colourTable = 1;             // query 37: takes colour-table packets and compressed slices
  int extended = 1;                // query 35: extended calibration
  int notServed = 0;               // query 39
  int hostRaster = 1;              // query -5 bit 0 under the link check service
  int filmCount = 1000;            // frames left
  int ready = 1;                   // 0: query 0 answers "not ready"
  int backMissing = 0;             // query 0 answers 3
  uint32_t bufferSize = 65536;     // device buffer (status free space)
  uint32_t drainPerPoll = 0;       // bytes drained per ready test or status read; 0 = all
  int busyWrites = 0;              // the next n write blocks answer busy
  int notReadyTests = 0;           // the next n ready tests answer not ready
  bool silent = false;             // never ready, never answers
  int recorderError = 0;           // reported by query 1 after an exposure
  int recorderWarning = 0;         // query 2
  int processor = 0;               // query 96: 1 Corvad II/IV, 0 RISC Corvad
  uint32_t memory = 4u << 20;      // query 95: interface memory in bytes
  int programErrors = 0;           // query 90 after a restart
  std::string serverVersion;       // query 93 until a download sets it; empty: no server
  ServerScript server;             // the recorder server's answers (recorder_server.h)
  bool corruptEcho = false;        // echo answers come back with one byte changed
  bool keepFrames = false;         // keep each frame's pixels in memory (tests)
  bool writePng = true;            // write each frame into the output folder
  std::string outputDir;           // empty: "film" under the system root
};

// One exposed frame.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 as the film shows it, when kept
  uint64_t linesReceived[3] = {0, 0, 0};
  uint32_t crc = 0;     // CRC-32 of the RGB rows, kept even when the pixels are not
  std::string pngPath;  // empty when none was written
  std::string fault;    // why the frame could not be written, empty when it was or none was asked for
  int resIndex = 0, film = 0, mirror = 0, exposureTime = -1;
  bool compressed = false;
};

class FilmRecorder {
 public:
  FilmRecorder();
  explicit FilmRecorder(const RecorderSettings &s);

  RecorderSettings &settings() { return s_; }

  // Runs one command block.  Returns the SCSI-style status: 0 good, 2 not
  // ready / check condition, 8 busy.  For reads *inDone receives the bytes
  // placed into `in` (the requested length, capped by inLen).
  uint8_t Execute(const uint8_t *cdb, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone);

  // The link's handshake paces the data: the device has consumed what it got.
  void DrainAll() { fill_ = 0; }

  // The identification text (200 bytes, zero padded).
  const std::vector<uint8_t> &Identification();

  // The standard 36-byte INQUIRY answer: peripheral type 3 (processor),
  // vendor at bytes 8-15 ("KESTREL " for the maker's devices), product at
  // 16-31, revision (the firmware version) at 32-35.
  void StandardInquiry(uint8_t out[36]) const;
  // Answer bytes a mode-0 read would still hand out.
  size_t answerPending() const { return answer_.data.size() - answer_.pos; }

  // Results.
  const std::vector<Frame> &frames() const { return frames_; }
  const std::vector<std::string> &transcript() const { return transcript_; }
  uint64_t dataBytes() const { return dataBytes_; }
  int overruns() const { return overruns_; }
  int service() const { return service_; }
  bool exposing() const { return exposing_; }
  uint32_t bufferFill() const { return fill_; }
  const std::string &softwareVersion() const { return s_.serverVersion; }
  uint32_t programSum() const { return programSum_; }
  const ServerRecord &serverRecord() const { return server_.record(); }

  // Where the frames and the transcript go.
  std::string OutputDir() const;

 private:
  struct Answer {
    std::vector<uint8_t> data;
    size_t pos = 0;
  };

  void Note(const std::string &line);
  // Takes away what recorders killed earlier left in the output folder.
  void SweepOutputDir();
  void Drain();
  uint8_t Write(int kind, const uint8_t *p, uint32_t len);
  uint8_t Read(int mode, uint32_t alloc, uint8_t *in, uint32_t inLen, uint32_t *inDone);
  void Control(int op, int32_t value);
  void CommandOrBlock(const uint8_t *p, uint32_t len);
  void Command(int code, int32_t value);
  void Query(int32_t item, const uint8_t *data, uint32_t len);
  int32_t QueryValue(int32_t item);
  bool ServerActive() const;
  void SetAnswer32(int32_t v);
  void SetAnswerText(const std::string &text);
  void ColourTable(const uint8_t *p, uint32_t len);
  void BeginExposure();
  void EndExposure();
  void Abandon();
  void SelectPass(int colour);
  void EndPass();
  void Data(const uint8_t *p, uint32_t len);
  void LineDone();
  void StoreLine(const uint8_t *line);
  // The percent of light colour c (0 red, 1 green, 2 blue) gets.
  int64_t LightPercent(int c) const;
  // Makes light_ from the colour table and the percents when they changed.
  void MakeLight();
  uint32_t Unpack(const uint8_t *src, uint32_t sn);
  void WriteFrame();

  RecorderSettings s_;
  RecorderServer server_;
  std::vector<uint8_t> ident_;
  std::vector<std::string> transcript_;
  size_t transcriptMark_ = 0;  // where the current frame's part begins
  std::vector<Frame> frames_;
  Answer answer_;
  int service_ = 0;
  int32_t echoCount_ = 0;
  uint32_t programSum_ = 0;  // 32-bit sum of the downloaded program's record bytes
  uint32_t fill_ = 0;
  uint64_t dataBytes_ = 0;
  int overruns_ = 0;
  int lastError_ = 0, lastWarning_ = 0, queuedError_ = 0;
  int nextNumber_ = 1;    // where the search for a free frame number starts
  std::string sweptDir_;  // the output folder last cleared of a killed run's temporaries

  // Set-up.
  int resIndex_ = 0, film_ = 0, rasterFormat_ = -1, exposureTime_ = -1;
  int mirror_ = 1;  // until a set-up says otherwise, lines go on top down
  int balance_[3] = {100, 100, 100};
  int intensity_[3] = {-1, -1, -1};  // -1: none sent, the balance counts
  int repeats_[3] = {1, 1, 1};

  // Exposure and pass.
  bool exposing_ = false;
  int pass_ = -1;  // 0-2 a colour, 3 single pass, -1 none
  int width_ = 0, height_ = 0;
  int row_ = 0;
  uint8_t table_[256];
  bool tableSet_ = false;
  // What each line value exposes in each colour's plane: the colour table
  // and the colour's light in one lookup; plain where it changes nothing.
  uint8_t light_[3][256];
  bool lightPlain_[3] = {true, true, true};
  bool lightStale_ = true;
  std::vector<uint8_t> planes_[3];
  Frame current_;
  uint64_t passBytes_ = 0;
  bool droppedNoted_ = false;

  // Line assembly: the pass's data is one stream however it was cut.
  std::vector<uint8_t> line_, prevLine_, packed_;
  uint32_t lineFill_ = 0;
  uint8_t countBytes_[2];
  int countHave_ = 0;
  int32_t recordLeft_ = 0;  // bytes of the current record still to come
  bool recordPacked_ = false;
  bool haveRecord_ = false;
};

}  // namespace sim
