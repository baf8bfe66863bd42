/*
 * Keeps typed values in the registry store and packs the window placement into one of them. The
 * typed readers and writers go through RegReadValue and RegWriteValue, which build the full key
 * path and use a store object of their own for each call, so the calls here share no state. A
 * placement travels as the byte string that Bytes makes and FromBytes checks before accepting.
 */
#include "registry_routines.h"

#include <cstring>

#include "app_strings.h"
#include "app_utils.h"

std::string ProgramKey(const std::string &subkey) { return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrelvision\\" + subkey; }

bool RegWriteValue(const std::string &subkey, const std::string &name, platform::RegType type,
                   const std::string &data) {
  platform::RegistryStore store;
  platform::RegValue value;
  value.type = type;
  value.data = data;
  return store.SetValue(ProgramKey(subkey), name, value) == platform::kRegOk;
}

bool RegWriteString(const std::string &subkey, const std::string &name, const std::string &value) {
  return RegWriteValue(subkey, name, platform::kRegString, value);
}

bool RegWriteDword(const std::string &subkey, const std::string &name, int value) {
  return RegWriteValue(subkey, name, platform::kRegDword, platform::RegValue::Number(uint32_t(value)).data);
}

bool RegReadValue(const std::string &subkey, const std::string &name, platform::RegType type, std::string *data) {
  const platform::RegistryStore store;
  platform::RegValue value;
  // A value of another type counts as missing, and data is then left untouched.
  if (store.GetValue(ProgramKey(subkey), name, &value) != platform::kRegOk || value.type != type) return false;
  *data = value.data;
  return true;
}

std::string RegReadString(const std::string &subkey, const std::string &name, const std::string &fallback) {
  std::string text;
  if (!RegReadValue(subkey, name, platform::kRegString, &text)) return fallback;
  if (text.size() > 500) text.resize(500);
  return text;
}

int RegReadDword(const std::string &subkey, const std::string &name, int fallback) {
  std::string bytes;
  // The length is checked before decoding, so a number value that is not four bytes long gives the
  // fallback.
  if (!RegReadValue(subkey, name, platform::kRegDword, &bytes) || bytes.size() != 4) return fallback;
  platform::RegValue v;
  v.type = platform::kRegDword;
  v.data = bytes;
  return int(v.Dword());
}

namespace {

int32_t *Fields(WindowPlacement &p) { return &p.length; }
const int32_t *Fields(const WindowPlacement &p) { return &p.length; }
// Eleven fields of four bytes make 44. Both loops below walk the fields in declaration order, so
// that order is the stored format.
static_assert(sizeof(WindowPlacement) == WindowPlacement::kBytes, "the record is eleven int32");

}  // namespace

std::string WindowPlacement::Bytes() const {
  std::string out;
  const int32_t *f = Fields(*this);
  // Low byte first on any host: the length 44 is stored as 2C 00 00 00.
  for (size_t i = 0; i < kBytes / 4; ++i)
    for (int b = 0; b < 4; ++b) out += char(uint32_t(f[i]) >> (8 * b));
  return out;
}

bool WindowPlacement::FromBytes(const std::string &bytes) {
  if (bytes.size() != kBytes) return false;
  // Decoded into a local record, so a refused one leaves this object as it was.
  WindowPlacement p;
  int32_t *f = Fields(p);
  for (size_t i = 0; i < kBytes / 4; ++i) {
    uint32_t v = 0;
    // Without the uint8_t cast, a byte such as 0xFF could be sign-extended where char is signed
    // and overwrite the higher bytes.
    for (int b = 0; b < 4; ++b) v |= uint32_t(uint8_t(bytes[i * 4 + size_t(b)])) << (8 * b);
    f[i] = int32_t(v);
  }
  // The rectangle comes from a file: a window of no size or of a size no
  // screen has would leave the program unusable.
  constexpr int32_t kFar = 100000;
  // A default record, whose rectangle is all zeros, is refused here too.
  if (p.length != int32_t(kBytes) || p.right <= p.left || p.bottom <= p.top) return false;
  if (p.left < -kFar || p.top < -kFar || p.right > kFar || p.bottom > kFar) return false;
  *this = p;
  return true;
}

bool ReadWindowPlacement(WindowPlacement *out) {
  std::string bytes;
  return RegReadValue(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeyWindowPlacement), platform::kRegBinary,
                      &bytes) &&
         out->FromBytes(bytes);
}

bool WriteWindowPlacement(const WindowPlacement &placement) {
  return RegWriteValue(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeyWindowPlacement), platform::kRegBinary,
                       placement.Bytes());
}
