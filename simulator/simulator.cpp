#include "simulator/simulator.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/port_io.h"
#include "platform/system_root.h"

namespace sim {

namespace {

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
  if (v.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long long x = std::strtoll(v.c_str(), &end, 0);
  if (errno || *end || x < lo || x > hi) return false;
  *out = x;
  return true;
}

std::unique_ptr<Simulator> &Instance() {
  static std::unique_ptr<Simulator> s;
  return s;
}

}  // namespace

std::string ConfigPath() { return platform::SystemPath("simulator.ini"); }

bool LoadConfig(const std::string &path, SimulatorConfig *cfg, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    std::error_code ec;
    return !std::filesystem::exists(path, ec);
  }
  std::string line, section;
  int lineNo = 0;
  auto complain = [&](const std::string &what) {
    if (error) *error += path + ":" + std::to_string(lineNo) + ": " + what + "\n";
  };
  RecorderSettings &r = cfg->recorder;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.size() > 4096) {
      complain("line too long");
      continue;
    }
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      complain("no '=' in line");
      continue;
    }
    const std::string key = section + "." + Lower(Trim(t.substr(0, eq)));
    const std::string val = Trim(t.substr(eq + 1));
    long long x = 0;
    auto num = [&](long long lo, long long hi) {
      if (ParseInt(val, lo, hi, &x)) return true;
      complain("bad value for " + key);
      return false;
    };
    if (key == "recorder.personality") {
      std::string v = Lower(val);
      if (v == "maker") r.personality = Personality::kMaker;
      else if (v == "printer") r.personality = Personality::kPrinter;
      else if (v == "unknown") r.personality = Personality::kUnknown;
      else complain("bad value for " + key);
    } else if (key == "recorder.firmware") {
      if (val.size() == 5) r.firmware = val;
      else complain("firmware must have 5 characters");
    } else if (key == "recorder.type") {
      if (num(0, 0xFFFF)) r.recorderType = static_cast<int>(x);
    } else if (key == "recorder.capabilities") {
      if (num(0, 0xFFFFFFFFll)) r.capabilities = static_cast<uint32_t>(x);
    } else if (key == "recorder.colour_table") {
      if (num(0, 1)) r.colourTable = static_cast<int>(x);
    } else if (key == "recorder.extended") {
      if (num(0, 1)) r.extended = static_cast<int>(x);
    } else if (key == "recorder.not_served") {
      if (num(0, 1)) r.notServed = static_cast<int>(x);
    } else if (key == "recorder.host_raster") {
      if (num(0, 1)) r.hostRaster = static_cast<int>(x);
    } else if (key == "recorder.film") {
      if (num(0, 1000000)) r.filmCount = static_cast<int>(x);
    } else if (key == "recorder.ready") {
      if (num(0, 1)) r.ready = static_cast<int>(x);
    } else if (key == "recorder.back_missing") {
      if (num(0, 1)) r.backMissing = static_cast<int>(x);
    } else if (key == "recorder.buffer") {
      if (num(16384, 0xFFFFFF)) r.bufferSize = static_cast<uint32_t>(x);
    } else if (key == "recorder.drain") {
      if (num(0, 0xFFFFFF)) r.drainPerPoll = static_cast<uint32_t>(x);
    } else if (key == "recorder.keep_frames") {
      if (num(0, 1)) r.keepFrames = x != 0;
    } else if (key == "recorder.write_png") {
      if (num(0, 1)) r.writePng = x != 0;
    } else if (key == "recorder.output") {
      r.outputDir = val;
    } else if (key == "scsi.adapter") {
      if (num(0, 15)) cfg->adapter = static_cast<int>(x);
    } else if (key == "scsi.bus") {
      if (num(0, 7)) cfg->bus = static_cast<int>(x);
    } else if (key == "scsi.target") {
      if (num(0, 31)) cfg->target = static_cast<int>(x);
    } else if (key == "parallel.base") {
      if (num(0, 0xFFF)) cfg->parallelBase = static_cast<uint16_t>(x);
    } else if (key == "serial.base") {
      if (num(0, 0xFFF)) cfg->serialBase = static_cast<uint16_t>(x);
    } else if (key == "link.delay") {
      if (num(0, 1000)) cfg->linkDelay = static_cast<int>(x);
    } else {
      complain("unknown key " + key);
    }
  }
  return true;
}

Simulator::Simulator(const SimulatorConfig &cfg)
    : cfg_(cfg),
      recorder_(cfg.recorder),
      parallel_(&recorder_, false, cfg.parallelBase),
      serial_(&recorder_, true, cfg.serialBase) {
  parallel_.delay = serial_.delay = cfg.linkDelay;
}

Simulator::~Simulator() = default;

uint8_t Simulator::Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in,
                           uint32_t inLen, uint32_t *inDone) {
  if (cdbLen < 6) return platform::kScsiCheckCondition;
  return recorder_.Execute(cdb, out, outLen, in, inLen, inDone);
}

uint16_t Simulator::ScsiPortId() const {
  return static_cast<uint16_t>(0x1000 | cfg_.adapter << 8 | cfg_.bus << 5 | cfg_.target);
}

Simulator &SimulatorInstall() {
  SimulatorConfig cfg;
  std::string err;
  LoadConfig(ConfigPath(), &cfg, &err);
  return SimulatorInstall(cfg);
}

Simulator &SimulatorInstall(const SimulatorConfig &cfg) {
  SimulatorUninstall();
  auto &inst = Instance();
  inst = std::make_unique<Simulator>(cfg);
  platform::ScsiAttach(cfg.adapter, cfg.bus, cfg.target, inst.get());
  platform::PortAttach(cfg.parallelBase, 4, &inst->parallel());
  platform::PortAttach(cfg.serialBase, 8, &inst->serial());
  return *inst;
}

void SimulatorUninstall() {
  auto &inst = Instance();
  if (!inst) return;
  platform::ScsiAttach(inst->config().adapter, inst->config().bus, inst->config().target, nullptr);
  platform::PortAttach(inst->config().parallelBase, 4, nullptr);
  platform::PortAttach(inst->config().serialBase, 8, nullptr);
  inst.reset();
}

}  // namespace sim
