/*
 * Reads and edits INI files as lists of lines, matching section and key names without regard to
 * case. Reads load and parse the whole file on each call; edits run inside Modify, which keeps the
 * writer's lock from reading to replacing. Each line keeps its raw text and only that is written
 * back, so comments and untouched entries survive an edit. Where a section or key occurs twice,
 * lookups and single-key edits use the first.
 */
#include "platform/profile_store.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <optional>

#include "platform/store_file.h"
#include "platform/system_root.h"

namespace platform {

namespace {

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Name and value are derived from raw, and Join writes raw alone, so an edit must rebuild the line
// with EntryLine rather than set the value.
struct Line {
  enum Kind { other, section, entry } kind = other;
  std::string name;   // section or key name, trimmed
  std::string value;  // entry value, trimmed, quotes still on
  std::string raw;
};

std::vector<Line> Parse(const std::string &text) {
  std::vector<Line> lines;
  size_t start = 0;
  // A final line break does not add an empty line: "a=1\n" gives one line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Line l;
    l.raw = text.substr(start, end - start);
    if (!l.raw.empty() && l.raw.back() == '\r') l.raw.pop_back();
    std::string t = Trim(l.raw);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      l.kind = Line::section;
      // Text after the bracket is ignored: "[ Fonts ] x" names "Fonts". Without a closing bracket
      // the rest of the line is the name.
      l.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      l.kind = Line::entry;
      // Split at the first '=', so "a=b=c" is key "a" with value "b=c". A line without one is a
      // key with an empty value.
      l.name = Trim(t.substr(0, eq));
      l.value = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1));
    }
    lines.push_back(std::move(l));
    start = end + 1;
  }
  return lines;
}

// Parse dropped the carriage returns, so a file with CR LF endings is written back with LF alone.
std::string Join(const std::vector<Line> &lines) {
  std::string out;
  for (const Line &l : lines) out += l.raw + "\n";
  return out;
}

// Takes off one matching pair of quotes. The length test keeps a lone quote from counting as both
// ends.
std::string Unquote(const std::string &v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// [first, last) lines of a section's body; nullopt when there is no such section.
std::optional<std::pair<size_t, size_t>> SectionBody(const std::vector<Line> &lines, const std::string &section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::section || !SameName(lines[i].name, section)) continue;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].kind != Line::section) ++j;
    return std::make_pair(i + 1, j);
  }
  return std::nullopt;
}

// The pointer leads into the caller's lines, which must outlive it.
const Line *FindEntry(const std::vector<Line> &lines, const std::string &section, const std::string &key) {
  auto body = SectionBody(lines, section);
  if (!body) return nullptr;
  for (size_t i = body->first; i < body->second; ++i)
    if (lines[i].kind == Line::entry && SameName(lines[i].name, key)) return &lines[i];
  return nullptr;
}

std::vector<Line> Load(const std::string &file) {
  StoreLock lock(file, false);
  std::string text;
  StoreRead(file, &text);
  return Parse(text);
}

bool NameOk(const std::string &s) { return s.find_first_of("\r\n") == std::string::npos; }
bool SectionOk(const std::string &s) { return NameOk(s) && s.find(']') == std::string::npos; }
// Refuses keys that Parse would read back as something else: an '=' would move the split, and a
// leading '[' or ';' would make a section or a comment. The first character is tested after
// trimming, as Parse does.
bool KeyOk(const std::string &k) {
  std::string t = Trim(k);
  return NameOk(k) && !t.empty() && k.find('=') == std::string::npos && t[0] != '[' && t[0] != ';';
}

// Runs a change on the file's lines under the writer's lock and stores the
// result when the change says so.
template <class Change>
bool Modify(const std::string &file, Change change) {
  StoreLock lock(file, true);
  std::string text;
  if (!StoreRead(file, &text)) return false;
  std::vector<Line> lines = Parse(text);
  if (!change(lines)) return true;  // nothing to change
  return StoreReplace(file, Join(lines));
}

// Index behind the last non-blank line of a section body: new keys go there.
size_t InsertPoint(const std::vector<Line> &lines, std::pair<size_t, size_t> body) {
  // Stepping back over blank lines keeps the gap before the next section: a key added to "a=1", ""
  // lands between the two.
  size_t at = body.second;
  while (at > body.first && Trim(lines[at - 1].raw).empty()) --at;
  return at;
}

Line EntryLine(const std::string &key, const std::string &value) {
  Line l;
  l.kind = Line::entry;
  l.name = Trim(key);
  l.value = Trim(value);
  l.raw = key + "=" + value;
  return l;
}

// Puts a blank line before the header unless the file is empty or already ends in one.
void AppendSection(std::vector<Line> &lines, const std::string &section) {
  if (!lines.empty() && !Trim(lines.back().raw).empty()) lines.push_back(Line{});
  Line h;
  h.kind = Line::section;
  h.name = Trim(section);
  h.raw = "[" + section + "]";
  lines.push_back(h);
}

}  // namespace

std::string WinIniPath() { return SystemPath("WIN.INI"); }

std::string ProfileString(const std::string &file, const std::string &section, const std::string &key,
                          const std::string &fallback) {
  std::vector<Line> lines = Load(file);
  if (const Line *l = FindEntry(lines, section, key)) return Unquote(l->value);
  std::string d = fallback;
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
  return d;
}

bool ProfileHasKey(const std::string &file, const std::string &section, const std::string &key) {
  return FindEntry(Load(file), section, key) != nullptr;
}

// Reads as far as the digits go: "12abc" gives 12 and "-0x10" gives -16. A value with no digits
// gives 0; the fallback is only for a missing key.
int ProfileInt(const std::string &file, const std::string &section, const std::string &key, int fallback) {
  std::vector<Line> lines = Load(file);
  const Line *l = FindEntry(lines, section, key);
  if (!l) return fallback;
  std::string v = Unquote(l->value);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  unsigned base = 10;
  if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Wraps as the 32-bit profile calls do rather than overflow.
  uint32_t n = 0;
  for (; i < v.size(); ++i) {
    int c = std::tolower(static_cast<unsigned char>(v[i]));
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else
      break;
    // Unsigned arithmetic keeps the wrap defined: "4294967295" ends as -1.
    n = n * base + d;
  }
  if (negative) n = 0u - n;
  return int(int32_t(n));
}

bool ProfileWrite(const std::string &file, const std::string &section, const std::string &key,
                  const std::string &value) {
  if (!SectionOk(section) || Trim(section).empty() || !KeyOk(key) || !NameOk(value)) return false;
  return Modify(file, [&](std::vector<Line> &lines) {
    auto body = SectionBody(lines, section);
    if (!body) {
      AppendSection(lines, section);
      lines.push_back(EntryLine(key, value));
      return true;
    }
    for (size_t i = body->first; i < body->second; ++i)
      if (lines[i].kind == Line::entry && SameName(lines[i].name, key)) {
        lines[i] = EntryLine(lines[i].name, value);  // the stored spelling of the key stays
        return true;
      }
    lines.insert(lines.begin() + std::ptrdiff_t(InsertPoint(lines, *body)), EntryLine(key, value));
    return true;
  });
}

// True also when the key or section is not there; the file is then not rewritten.
bool ProfileDeleteKey(const std::string &file, const std::string &section, const std::string &key) {
  return Modify(file, [&](std::vector<Line> &lines) {
    auto body = SectionBody(lines, section);
    if (!body) return false;
    for (size_t i = body->first; i < body->second; ++i)
      if (lines[i].kind == Line::entry && SameName(lines[i].name, key)) {
        lines.erase(lines.begin() + std::ptrdiff_t(i));
        return true;
      }
    return false;
  });
}

bool ProfileDeleteSection(const std::string &file, const std::string &section) {
  return Modify(file, [&](std::vector<Line> &lines) {
    auto body = SectionBody(lines, section);
    if (!body) return false;
    // The body starts behind the header, so one less takes the header too. Comments in the section
    // go with it.
    lines.erase(lines.begin() + std::ptrdiff_t(body->first - 1), lines.begin() + std::ptrdiff_t(body->second));
    return true;
  });
}

ProfileEntries ProfileSection(const std::string &file, const std::string &section) {
  std::vector<Line> lines = Load(file);
  ProfileEntries out;
  auto body = SectionBody(lines, section);
  if (!body) return out;
  for (size_t i = body->first; i < body->second; ++i)
    if (lines[i].kind == Line::entry) out.emplace_back(lines[i].name, Unquote(lines[i].value));
  return out;
}

bool ProfileWriteSection(const std::string &file, const std::string &section, const ProfileEntries &entries) {
  if (!SectionOk(section) || Trim(section).empty()) return false;
  // All entries are checked before the file is touched, so one bad key leaves the section as it
  // was.
  for (const auto &[k, v] : entries)
    if (!KeyOk(k) || !NameOk(v)) return false;
  return Modify(file, [&](std::vector<Line> &lines) {
    auto body = SectionBody(lines, section);
    size_t at;
    if (body) {
      // Keys go; comments and blank lines of the section stay where they are.
      size_t end = body->second;
      // Erasing moves the next line to this index, so the index stays and the end shrinks instead.
      for (size_t i = body->first; i < end;)
        if (lines[i].kind == Line::entry) {
          lines.erase(lines.begin() + std::ptrdiff_t(i));
          --end;
        } else {
          ++i;
        }
      // Uses the shrunken end, as the one in body no longer fits after the erasures.
      at = InsertPoint(lines, {body->first, end});
    } else {
      AppendSection(lines, section);
      at = lines.size();
    }
    std::vector<Line> added;
    for (const auto &[k, v] : entries) added.push_back(EntryLine(k, v));
    lines.insert(lines.begin() + std::ptrdiff_t(at), added.begin(), added.end());
    return true;
  });
}

// In file order; a section that occurs twice is listed twice.
std::vector<std::string> ProfileSectionNames(const std::string &file) {
  std::vector<std::string> out;
  for (const Line &l : Load(file))
    if (l.kind == Line::section) out.push_back(l.name);
  return out;
}

}  // namespace platform
