/*
 * Turns the settings file into a SimulatorConfig, builds one recorder with its SCSI, link and card
 * front ends from it, and hooks these into the platform's SCSI host, port table and device list.
 * LoadConfig makes a "section.key" name from each line, handles a few text keys itself and finds
 * the rest in a table of ranges and setters. SimulatorInstall takes down the instance kept by
 * Instance() before it builds and attaches the next. The platform is given raw pointers into that
 * instance, so SimulatorUninstall detaches everything first and destroys it last.
 */
#include "simulator/simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/io_device.h"
#include "platform/port_io.h"
#include "platform/system_root.h"
#include "platform/text_lines.h"

namespace sim {

namespace {

// Narrows the half-open range [a, b) from both ends; an all-blank string ends with a == b and
// gives "". The casts matter because isspace is undefined for negative char values.
std::string Trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole-word integer (decimal, 0x hexadecimal) within [lo, hi].
bool ParseInt(const std::string &v, long long lo, long long hi, long long *out) {
  // strtoll would take an empty string as 0 with nothing left over, so "film =" would pass as a
  // number without this test.
  if (v.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good value.
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose: "0x378" gives 888, and a leading 0 means octal, so "010" gives
  // 8.
  long long x = std::strtoll(v.c_str(), &end, 0);
  // A character left at end refuses values such as "12k". *out is written only after all tests
  // pass.
  if (errno || *end || x < lo || x > hi) return false;
  *out = x;
  return true;
}

// The numeric keys of the settings file: name, range, and where the value goes.
struct NumericKey {
  // Lower case with the section in front, the form in which LoadConfig builds its keys.
  const char *name;
  long long lo, hi;
  // Called only with a value already within [lo, hi], so the narrowing casts in the table lose
  // nothing.
  void (*set)(SimulatorConfig *c, long long v);
};

// The port bases stop at 0xFFF because the port ids keep 12 bits of them, and the adapter, bus and
// target limits are the widths of their fields in ScsiPortId. A wider range here would let two
// settings share one id.
const NumericKey kNumericKeys[] = {
    {"recorder.type", 0, 0xFFFF, [](SimulatorConfig *c, long long v) { c->recorder.recorderType = int(v); }},
    {"recorder.capabilities", 0, 0xFFFFFFFFll,
     [](SimulatorConfig *c, long long v) { c->recorder.capabilities = uint32_t(v); }},
    {"recorder.colour_table", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.colourTable = int(v); }},
    {"recorder.extended", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.extended = int(v); }},
    {"recorder.not_served", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.notServed = int(v); }},
    {"recorder.host_raster", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.hostRaster = int(v); }},
    {"recorder.film", 0, 1000000, [](SimulatorConfig *c, long long v) { c->recorder.filmCount = int(v); }},
    {"recorder.ready", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.ready = int(v); }},
    {"recorder.back_missing", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.backMissing = int(v); }},
    {"recorder.buffer", 16384, 0xFFFFFF, [](SimulatorConfig *c, long long v) { c->recorder.bufferSize = uint32_t(v); }},
    {"recorder.drain", 0, 0xFFFFFF, [](SimulatorConfig *c, long long v) { c->recorder.drainPerPoll = uint32_t(v); }},
    {"recorder.keep_frames", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.keepFrames = v != 0; }},
    {"recorder.write_png", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.writePng = v != 0; }},
    {"recorder.processor", 0, 1, [](SimulatorConfig *c, long long v) { c->recorder.processor = int(v); }},
    {"recorder.memory", 0, 0x7FFFFFFF, [](SimulatorConfig *c, long long v) { c->recorder.memory = uint32_t(v); }},
    {"card.base", 0, 0xFFF, [](SimulatorConfig *c, long long v) { c->card.base = uint16_t(v); }},
    {"card.fast", 0, 1, [](SimulatorConfig *c, long long v) { c->card.fast = v != 0; }},
    {"card.slot16", 0, 1, [](SimulatorConfig *c, long long v) { c->card.slot16 = v != 0; }},
    {"card.stream", 0, 1, [](SimulatorConfig *c, long long v) { c->card.stream = v != 0; }},
    {"lpt.base", 0, 0xFFF, [](SimulatorConfig *c, long long v) { c->lptBase = uint16_t(v); }},
    {"scsi.adapter", 0, 15, [](SimulatorConfig *c, long long v) { c->adapter = int(v); }},
    {"scsi.bus", 0, 7, [](SimulatorConfig *c, long long v) { c->bus = int(v); }},
    {"scsi.target", 0, 31, [](SimulatorConfig *c, long long v) { c->target = int(v); }},
    {"parallel.base", 0, 0xFFF, [](SimulatorConfig *c, long long v) { c->parallelBase = uint16_t(v); }},
    {"serial.base", 0, 0xFFF, [](SimulatorConfig *c, long long v) { c->serialBase = uint16_t(v); }},
    {"link.delay", 0, 1000, [](SimulatorConfig *c, long long v) { c->linkDelay = int(v); }},
    {"link.needs_program", 0, 1, [](SimulatorConfig *c, long long v) { c->linkLoader.needsProgram = v != 0; }},
    {"link.interface_type", 0, 15, [](SimulatorConfig *c, long long v) { c->linkLoader.type = int(v); }},
    {"link.level_a", 0, 7, [](SimulatorConfig *c, long long v) { c->linkLoader.levelA = int(v); }},
    {"link.level_b", 1, 8, [](SimulatorConfig *c, long long v) { c->linkLoader.levelB = int(v); }},
};

// The match is exact, so the caller must lower the key first. The pointer goes into the static
// table and stays valid; null means an unknown key.
const NumericKey *FindKey(const std::string &key) {
  for (const NumericKey &k : kNumericKeys)
    if (key == k.name) return &k;
  return nullptr;
}

std::unique_ptr<Simulator> &Instance() {
  static std::unique_ptr<Simulator> s;
  return s;
}

}  // namespace

std::string ConfigPath() { return platform::SystemPath("simulator.ini"); }

// Values go into *cfg as the lines are read, so a repeated key ends with its last valid value.
// Complaints are appended to *error and do not stop the reading.
bool LoadConfig(const std::string &path, SimulatorConfig *cfg, std::string *error) {
  // Opened without waiting (a FIFO would block) and read with a bound on each
  // line, so no file put in place of the settings can hold the recorder up.
  platform::TextLines in(path);
  if (!in.IsOpen()) {
    const int why = in.OpenError();
    if (why == ENOENT) return true;
    if (error)
      *error += path + ": " + (why == EACCES || why == EISDIR ? "not a regular file" : std::strerror(why)) + "\n";
    return false;
  }
  std::string section;
  int lineNo = 0;
  auto complain = [&](const std::string &what) {
    if (error) *error += path + ":" + std::to_string(lineNo) + ": " + what + "\n";
  };
  RecorderSettings &r = cfg->recorder;
  std::string line;
  bool tooLong = false;
  while (in.Next(&line, &tooLong)) {
    // Counted before any line is skipped, so blank lines, comments and overlong lines keep the
    // reported number in step with the file.
    ++lineNo;
    if (tooLong) {
      complain("line too long");
      continue;
    }
    std::string t = Trim(line);
    // The empty test also guards front() and back() below, which need at least one character.
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      // One character cannot be both '[' and ']', so the size is at least 2 and the subtraction
      // cannot wrap. "[ Recorder ]" gives "recorder".
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      complain("no '=' in line");
      continue;
    }
    // The split is at the first '=', so a value may hold more of them. A key before any section
    // header becomes ".film" and is reported as unknown.
    const std::string key = section + "." + Lower(Trim(t.substr(0, eq)));
    std::string val = t.substr(eq + 1);
    // A comment may follow the value after a blank: "film = 10   ; frames".
    for (size_t c = val.find(';'); c != std::string::npos; c = val.find(';', c + 1)) {
      // A ';' without a blank before it belongs to the value, so "a;b" stays whole and the search
      // goes on to the next one. The value is not trimmed yet: in "film = ; x" the blank after '='
      // counts, which leaves an empty value.
      if (c > 0 && (val[c - 1] == ' ' || val[c - 1] == '\t')) {
        val.resize(c);
        break;
      }
    }
    val = Trim(val);
    if (key == "recorder.personality") {
      std::string v = Lower(val);
      if (v == "maker")
        r.personality = Personality::kMaker;
      else if (v == "debugger")
        r.personality = Personality::kDebugger;
      else if (v == "server")
        r.personality = Personality::kServer;
      else if (v == "printer")
        r.personality = Personality::kPrinter;
      else if (v == "unknown")
        r.personality = Personality::kUnknown;
      else
        complain("bad value for " + key);
    } else if (key == "recorder.firmware") {
      if (val.size() == 5)
        r.firmware = val;
      else
        complain("firmware must have 5 characters");
    } else if (key == "recorder.server_version") {
      if (val.size() <= 128)
        r.serverVersion = val;
      else
        complain("server version longer than 128 characters");
    } else if (key == "recorder.output") {
      r.outputDir = val;
    } else if (const NumericKey *k = FindKey(key)) {
      // A refused value leaves the field as it was, at its default or at what an earlier line set.
      long long x = 0;
      if (ParseInt(val, k->lo, k->hi, &x))
        k->set(cfg, x);
      else
        complain("bad value for " + key);
    } else {
      complain("unknown key " + key);
    }
  }
  return true;
}

// The links and cards all hold a pointer to the one recorder, and the drivers to their cards.
// Members are built in the order the class declares them, so recorder_ must stay declared before
// the ports and the ports before the drivers.
Simulator::Simulator(const SimulatorConfig &cfg)
    : cfg_(cfg),
      recorder_(cfg.recorder),
      parallel_(&recorder_, false, cfg.parallelBase),
      serial_(&recorder_, true, cfg.serialBase),
      card_(&recorder_, cfg.card),
      lpt_(&recorder_, CardSettings{cfg.lptBase, false, true, false, true}),
      cardDriver_(&card_),
      lptDriver_(&lpt_) {
  parallel_.delay = serial_.delay = cfg.linkDelay;
  parallel_.loader = serial_.loader = cfg.linkLoader;
}

// Takes off only the cards and their drivers; the SCSI target and the link ports are attached and
// detached by the install functions.
Simulator::~Simulator() { DetachCards(); }

namespace {
// Ports already held by mine count as free, so attaching twice works. Base 0x3BC with count 4
// looks at 0x3BC to 0x3BF.
bool PortsFree(uint16_t base, int count, const platform::PortDevice *mine) {
  for (int i = 0; i < count; ++i) {
    platform::PortDevice *d = platform::PortDeviceAt(static_cast<uint16_t>(base + i));
    if (d && d != mine) return false;
  }
  return true;
}
}  // namespace

void Simulator::AttachCards() {
  if (PortsFree(card_.base(), 4, &card_)) {
    platform::PortAttach(card_.base(), 4, &card_);
    platform::DeviceRegister(CardDriver::DeviceName(CardPortId()), &cardDriver_);
  }
  // Checked after the card is attached: if both are set to the same base, the card keeps the ports
  // and this one stays off, driver included.
  if (PortsFree(lpt_.base(), 4, &lpt_)) {
    platform::PortAttach(lpt_.base(), 4, &lpt_);
    platform::DeviceRegister(CardDriver::DeviceName(LptPortId()), &lptDriver_);
  }
}

void Simulator::DetachCards() {
  // AttachCards may have left these ports to another device, which must not be removed here. The
  // test also makes a second call do nothing.
  if (platform::PortDeviceAt(card_.base()) == &card_) {
    platform::PortAttach(card_.base(), 4, nullptr);
    platform::DeviceRegister(CardDriver::DeviceName(CardPortId()), nullptr);
  }
  if (platform::PortDeviceAt(lpt_.base()) == &lpt_) {
    platform::PortAttach(lpt_.base(), 4, nullptr);
    platform::DeviceRegister(CardDriver::DeviceName(LptPortId()), nullptr);
  }
}

uint8_t Simulator::Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in,
                           uint32_t inLen, uint32_t *inDone) {
  // The test below reads up to cdb[5], so a shorter block is refused first.
  if (cdbLen < 6) return platform::kScsiCheckCondition;
  // The block 12h 00 00 00 24h 00 is answered here, while a 5-byte peek goes on to the recorder.
  // So does any read while answer bytes are pending, or when the recorder is set silent.
  if (cdb[0] == kBlockRead && cdb[1] == 0 && cdb[2] == 0 && cdb[3] == 0 && cdb[5] == 0 &&
      cdb[4] >= platform::kStandardInquiryLength && recorder_.answerPending() == 0 && !recorder_.settings().silent) {
    if (inDone) *inDone = 0;
    if (!in) return platform::kScsiCheckCondition;
    uint8_t answer[platform::kStandardInquiryLength];
    recorder_.StandardInquiry(answer);
    // The least of the length asked for, the caller's room and the answer: 255 asked with room for
    // 20 copies 20 bytes.
    const uint32_t n = std::min<uint32_t>({cdb[4], inLen, platform::kStandardInquiryLength});
    std::memcpy(in, answer, n);
    if (inDone) *inDone = n;
    return platform::kScsiGood;
  }
  return recorder_.Execute(cdb, out, outLen, in, inLen, inDone);
}

// Adapter 1, bus 2, target 3 gives 0x1000 | 0x100 | 0x40 | 3 = 0x1143.
uint16_t Simulator::ScsiPortId() const {
  return static_cast<uint16_t>(0x1000 | cfg_.adapter << 8 | cfg_.bus << 5 | cfg_.target);
}

Simulator &SimulatorInstall() {
  SimulatorConfig cfg;
  std::string err;
  // When the file cannot be read, cfg is still untouched and the simulator is built on the
  // defaults.
  LoadConfig(ConfigPath(), &cfg, &err);
  return SimulatorInstall(cfg);
}

Simulator &SimulatorInstall(const SimulatorConfig &cfg) {
  // Must come before the new attachments: taking the old instance off afterwards would clear any
  // address that both use.
  SimulatorUninstall();
  auto &inst = Instance();
  inst = std::make_unique<Simulator>(cfg);
  platform::ScsiAttach(cfg.adapter, cfg.bus, cfg.target, inst.get());
  platform::PortAttach(cfg.parallelBase, 4, &inst->parallel());
  platform::PortAttach(cfg.serialBase, 8, &inst->serial());
  // After the links, so that a card configured onto a link's ports finds them taken and stays off.
  inst->AttachCards();
  return *inst;
}

void SimulatorUninstall() {
  auto &inst = Instance();
  if (!inst) return;
  // The addresses come from the instance's own settings, so they must be read before the reset.
  // The port counts match those in SimulatorInstall.
  platform::ScsiAttach(inst->config().adapter, inst->config().bus, inst->config().target, nullptr);
  platform::PortAttach(inst->config().parallelBase, 4, nullptr);
  platform::PortAttach(inst->config().serialBase, 8, nullptr);
  inst->DetachCards();
  inst.reset();
}

}  // namespace sim
