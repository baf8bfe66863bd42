/*
 * Serves a tree of keys and typed values from one text file, keeping no tree in memory between
 * calls. A query goes through Read, which locks, loads and parses the file into a Tree and then
 * looks the answer up. A change goes through Modify, which does the same under the writer's lock,
 * applies a lambda to the tree and replaces the file with Format's text. Parse and Format must
 * therefore agree on the line layout, and one line Parse refuses makes the whole store unusable.
 */
#include "platform/registry_store.h"

#include <strings.h>

#include <map>

#include "platform/store_file.h"
#include "platform/system_root.h"

namespace platform {

// Bytes 01 02 00 00 give 0x0201, which is 513. Data shorter than four bytes reads as if zeros
// followed, and the cast through uint8_t keeps a byte of 0x80 or more from spreading its sign into
// the higher bits.
uint32_t RegValue::Dword() const {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i) v |= uint32_t(uint8_t(data[i])) << (8 * i);
  return v;
}

RegValue RegValue::String(std::string text) { return {kRegString, std::move(text)}; }
RegValue RegValue::Binary(std::string bytes) { return {kRegBinary, std::move(bytes)}; }
RegValue RegValue::Number(uint32_t value) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[size_t(i)] = char(value >> (8 * i));
  return {kRegDword, d};
}

namespace {

constexpr const char *kMagic = "WinCorvad registry 1";

// This order also decides equality in the maps: two names that differ only in case are neither
// less than the other, so they share one entry. That is why the spelling has to be stored beside
// the value.
struct CaseLess {
  bool operator()(const std::string &a, const std::string &b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Values keep the spelling of their name next to the value.
using Values = std::map<std::string, std::pair<std::string, RegValue>, CaseLess>;
using Tree = std::map<std::string, std::pair<std::string, Values>, CaseLess>;  // path -> (spelling, values)

// Names and strings must not be mistaken for the record's own '=' and brackets.
std::string Escape(const std::string &s) { return StoreEscape(s, "=[]"); }

// A key path: parts separated by '\', none empty, none holding a line break.
bool NormalisePath(const std::string &key, std::string *out) {
  if (key.empty() || key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string::npos) return false;
  *out = key;
  return true;
}

// Gives "A\B" for "A\B\C" and the empty string for a root such as "A", which is what ends the loop
// in MakeKey.
std::string ParentOf(const std::string &path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Parse(const std::string &text, Tree *tree) {
  tree->clear();
  if (text.empty()) return true;  // no store yet
  // Points at the values of the latest key header. Later headers insert into the tree, but a
  // std::map never moves its existing entries, so the pointer stays good.
  Values *current = nullptr;
  return StoreForEachLine(text, kMagic, [&](const std::string &line) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string path;
      if (!StoreUnescape(line.substr(1, line.size() - 2), &path)) return false;
      std::string norm;
      // A second header for the same key, even in another case, is refused rather than merged.
      if (!NormalisePath(path, &norm) || tree->count(norm)) return false;
      current = &(*tree)[norm].second;
      (*tree)[norm].first = norm;
      return true;
    }
    // The first '=' is the separator because Escape hides any '=' inside a name. In "d Count=5" it
    // stands at 7, so the name is the 5 characters from 2; the unnamed value is written "s =text"
    // and yields an empty name.
    size_t eq = line.find('=');
    if (!current || line.size() < 2 || line[1] != ' ' || eq == std::string::npos) return false;
    std::string name, raw = line.substr(eq + 1);
    if (!StoreUnescape(line.substr(2, eq - 2), &name)) return false;
    RegValue v;
    switch (line[0]) {
      case 's':
        v.type = kRegString;
        if (!StoreUnescape(raw, &v.data)) return false;
        break;
      case 'd': {
        // The limit of ten digits keeps stoull from overflowing and throwing; 9999999999 still
        // gets through here and is refused by the range check below.
        if (raw.empty() || raw.size() > 10 || raw.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long long n = std::stoull(raw);
        if (n > 0xFFFFFFFFull) return false;
        v = RegValue::Number(uint32_t(n));
        break;
      }
      case 'b':
        v.type = kRegBinary;
        if (!StoreUnhex(raw, &v.data)) return false;
        break;
      default: return false;
    }
    if (current->count(name)) return false;
    (*current)[name] = {name, v};
    return true;
  });
}

// A key without values still gets its header line, so empty keys survive a rewrite. The output
// follows the map's order, not the order in which keys were made.
std::string Format(const Tree &tree) {
  std::string out = std::string(kMagic) + "\n";
  for (const auto &[k, entry] : tree) {
    out.append(1, '[').append(Escape(entry.first)).append("]\n");
    for (const auto &[n, nv] : entry.second) {
      const RegValue &v = nv.second;
      if (v.type == kRegDword) {
        out += "d " + Escape(nv.first) + "=" + std::to_string(v.Dword()) + "\n";
      } else if (v.type == kRegBinary) {
        out += "b " + Escape(nv.first) + "=" + StoreHex(v.data);
        out += "\n";
      } else {
        out += "s " + Escape(nv.first) + "=" + Escape(v.data) + "\n";
      }
    }
  }
  return out;
}

RegResult Read(const std::string &path, Tree *tree) {
  StoreLock lock(path, false);
  std::string text;
  if (!StoreRead(path, &text)) return kRegAccessDenied;
  return Parse(text, tree) ? kRegOk : kRegBadStore;
}

// Read, change and write back under the writer's lock.  The change answers
// kRegOk to have the tree stored.
template <class Change>
RegResult Modify(const std::string &path, Change change) {
  // Held from before the read until the return; otherwise another writer could store a change in
  // between that this rewrite would drop.
  StoreLock lock(path, true);
  std::string text;
  if (!StoreRead(path, &text)) return kRegAccessDenied;
  Tree tree;
  if (!Parse(text, &tree)) return kRegBadStore;
  RegResult r = change(tree);
  // The file stays untouched here, whatever the change did to the tree in memory.
  if (r != kRegOk) return r;
  return StoreReplace(path, Format(tree)) ? kRegOk : kRegAccessDenied;
}

// Climbs from the path to its root: "A\B\C" makes "A\B\C", "A\B" and "A" where they are missing.
// Keys already there keep their spelling and values.
void MakeKey(Tree &tree, const std::string &path) {
  for (std::string p = path; !p.empty(); p = ParentOf(p))
    if (!tree.count(p)) tree[p].first = p;
}

// True at any depth below key. Testing for the separator keeps "A\BC" from counting as below
// "A\B".
bool IsBelow(const std::string &path, const std::string &key) {
  return path.size() > key.size() && path[key.size()] == '\\' &&
         strncasecmp(path.c_str(), key.c_str(), key.size()) == 0;
}

}  // namespace

RegistryStore::RegistryStore() : path_(SystemPath("registry.dat")) {}
RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

// Succeeds for a key that already exists, leaving its values alone.
RegResult RegistryStore::CreateKey(const std::string &key) {
  std::string k;
  if (!NormalisePath(key, &k)) return kRegBadName;
  return Modify(path_, [&](Tree &tree) {
    MakeKey(tree, k);
    return kRegOk;
  });
}

RegResult RegistryStore::DeleteKey(const std::string &key) {
  std::string k;
  if (!NormalisePath(key, &k)) return kRegBadName;
  return Modify(path_, [&](Tree &tree) {
    auto it = tree.find(k);
    if (it == tree.end()) return kRegNotFound;
    tree.erase(it);
    // The whole tree is scanned because descendants need not follow their key directly: "A B"
    // sorts between "A" and "A\C", since a blank comes before the backslash.
    for (auto i = tree.begin(); i != tree.end();) i = IsBelow(i->first, k) ? tree.erase(i) : std::next(i);
    return kRegOk;
  });
}

// A store that cannot be read or parsed also answers false, so false alone does not prove the key
// is absent.
bool RegistryStore::KeyExists(const std::string &key) const {
  Tree tree;
  return Read(path_, &tree) == kRegOk && tree.count(key) != 0;
}

RegResult RegistryStore::SubKeys(const std::string &key, std::vector<std::string> *names) const {
  names->clear();
  Tree tree;
  if (RegResult r = Read(path_, &tree); r != kRegOk) return r;
  if (!tree.count(key)) return kRegNotFound;
  // For key "A" the search starts after "A\": "A\B" has no further separator and yields "B", while
  // "A\B\C" has one and is skipped.
  for (const auto &[p, entry] : tree)
    if (IsBelow(p, key) && p.find('\\', key.size() + 1) == std::string::npos)
      names->push_back(entry.first.substr(key.size() + 1));
  return kRegOk;
}

RegResult RegistryStore::ValueNames(const std::string &key, std::vector<std::string> *names) const {
  names->clear();
  Tree tree;
  if (RegResult r = Read(path_, &tree); r != kRegOk) return r;
  auto it = tree.find(key);
  if (it == tree.end()) return kRegNotFound;
  for (const auto &[n, nv] : it->second.second) names->push_back(nv.first);
  return kRegOk;
}

RegResult RegistryStore::SetValue(const std::string &key, const std::string &name, const RegValue &value) {
  std::string k;
  if (!NormalisePath(key, &k)) return kRegBadName;
  // Format writes any type it does not know as a string, so other types must be stopped before
  // they reach the tree.
  if (value.type != kRegString && value.type != kRegBinary && value.type != kRegDword) return kRegBadName;
  if (value.type == kRegDword && value.data.size() != 4) return kRegBadName;
  return Modify(path_, [&](Tree &tree) {
    MakeKey(tree, k);
    Values &values = tree[k].second;
    auto it = values.find(name);
    if (it != values.end())
      it->second.second = value;  // the name keeps its first spelling
    else
      values[name] = {name, value};
    return kRegOk;
  });
}

RegResult RegistryStore::GetValue(const std::string &key, const std::string &name, RegValue *value) const {
  Tree tree;
  if (RegResult r = Read(path_, &tree); r != kRegOk) return r;
  auto it = tree.find(key);
  if (it == tree.end()) return kRegNotFound;
  auto v = it->second.second.find(name);
  if (v == it->second.second.end()) return kRegNotFound;
  *value = v->second.second;
  return kRegOk;
}

// The key itself stays, even when its last value goes. A missing key or value answers
// kRegNotFound, which also spares the rewrite.
RegResult RegistryStore::DeleteValue(const std::string &key, const std::string &name) {
  return Modify(path_, [&](Tree &tree) {
    auto it = tree.find(key);
    if (it == tree.end()) return kRegNotFound;
    return it->second.second.erase(name) ? kRegOk : kRegNotFound;
  });
}

RegResult RegistryStore::SetString(const std::string &key, const std::string &name, const std::string &text) {
  return SetValue(key, name, RegValue::String(text));
}

RegResult RegistryStore::SetDword(const std::string &key, const std::string &name, uint32_t value) {
  return SetValue(key, name, RegValue::Number(value));
}

RegResult RegistryStore::GetString(const std::string &key, const std::string &name, std::string *text) const {
  RegValue v;
  RegResult r = GetValue(key, name, &v);
  if (r != kRegOk) return r;
  if (v.type != kRegString) return kRegNotFound;
  *text = v.data;
  return kRegOk;
}

// *value is written only on success; RequestReboot and RebootRequests rely on this when they
// preset 0 and ignore the answer.
RegResult RegistryStore::GetDword(const std::string &key, const std::string &name, uint32_t *value) const {
  RegValue v;
  RegResult r = GetValue(key, name, &v);
  if (r != kRegOk) return r;
  if (v.type != kRegDword) return kRegNotFound;
  *value = v.Dword();
  return kRegOk;
}

}  // namespace platform
