/*
 * Finds a language library, checks it and answers lookups through the two functions taken from it.
 * Find tries each candidate path with Open, which hands out an object only after the symbols and
 * the version have passed. One library can then be made current, so that code on any thread gets
 * texts through LoadString without holding the object. The parsers at the end work on the bytes of
 * the text resources and refuse the whole resource at the first malformed part.
 */
#include "language_client.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

namespace language {

// Code 5 gives 41005. Code 172 lands on the end marker 41172 and gives 0, and so does -1, which
// masks to 4095.
unsigned EngineErrorId(int code) {
  unsigned n = unsigned(code) & 0xFFFu;
  unsigned id = kFirstEngineErrorId + n;
  return (id > kFirstEngineErrorId && id < kLastEngineErrorId) ? id : 0;
}

unsigned EngineStatusId(int status) {
  return (status >= 0 && unsigned(status) < kStatusCount) ? kStatusBaseId + unsigned(status) : 0;
}

unsigned PassProgressId(int pass) {
  return (pass >= 1 && unsigned(pass) <= kPassCount) ? kPassBaseId + unsigned(pass) : 0;
}

std::string MissingText(unsigned id) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "<%d>", int(id));
  return buf;
}

// A library with a higher first part is refused like an older one; within the same first part a
// newer library is accepted.
bool VersionAcceptable(const platform::FileVersion &own, const platform::FileVersion &library) {
  return own.part[0] == library.part[0] && !(library < own);
}

namespace {

std::string FolderOfProgram() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string JoinPath(const std::string &folder, const char *name) {
  if (folder.empty()) return {};
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// Every check after the module is opened fails by dropping lib, whose destructor closes the module
// again.
std::unique_ptr<LanguageLibrary> LanguageLibrary::Open(const std::string &absolutePath,
                                                       const platform::FileVersion &own, std::string *error) {
  auto fail = [&](const std::string &why) -> std::unique_ptr<LanguageLibrary> {
    if (error) *error = absolutePath + ": " + why;
    return nullptr;
  };
  if (absolutePath.empty() || absolutePath[0] != '/') return fail("not an absolute path");
  platform::ModuleHandle module = platform::ModuleOpen(absolutePath);
  if (!module) return fail(platform::ModuleError());
  // The constructor is private, which make_unique could not reach.
  std::unique_ptr<LanguageLibrary> lib(new LanguageLibrary);
  lib->module_ = module;  // closed by the destructor from here on
  lib->path_ = absolutePath;
  lib->string_ = reinterpret_cast<const char *(*)(unsigned)>(platform::ModuleSymbol(module, LANGUAGE_STRING_SYMBOL));
  lib->resource_ = reinterpret_cast<const void *(*)(unsigned, unsigned, size_t *)>(
      platform::ModuleSymbol(module, LANGUAGE_RESOURCE_SYMBOL));
  if (!lib->string_ || !lib->resource_) return fail("not a language library");
  if (!platform::ModuleVersion(module, &lib->version_)) return fail("no version record");
  if (!VersionAcceptable(own, lib->version_))
    return fail("version " + lib->version_.ToString() + " does not serve " + own.ToString());
  return lib;
}

std::vector<std::string> LanguageLibrary::Candidates(const std::string &baseFolder) {
  std::vector<std::string> out;
  for (const std::string &folder : {FolderOfProgram(), baseFolder}) {
    std::string path = JoinPath(folder, kLibraryFileName);
    // Only absolute paths: a relative base folder would depend on the
    // current directory, which is no better than a search path.
    if (!path.empty() && path[0] == '/') out.push_back(path);
  }
  return out;
}

// When no candidate serves, the error joins the reason of each path tried with "; ". On success
// *error is left untouched, even if an earlier candidate failed.
std::unique_ptr<LanguageLibrary> LanguageLibrary::Find(const std::string &baseFolder, const platform::FileVersion &own,
                                                       std::string *error) {
  std::string reasons;
  for (const std::string &path : Candidates(baseFolder)) {
    std::string why;
    if (auto lib = Open(path, own, &why)) return lib;
    reasons += (reasons.empty() ? "" : "; ") + why;
  }
  if (error) *error = reasons.empty() ? std::string("no folder to look in") : reasons;
  return nullptr;
}

LanguageLibrary::~LanguageLibrary() { platform::ModuleClose(module_); }

const char *LanguageLibrary::Lookup(unsigned id) const { return string_(id); }

std::string LanguageLibrary::Text(unsigned id) const {
  const char *s = string_(id);
  return s ? std::string(s) : MissingText(id);
}

// The span views the library's own bytes without a copy, so it must not be used after this object
// is gone.
std::span<const uint8_t> LanguageLibrary::Resource(unsigned type, unsigned id) const {
  size_t size = 0;
  const void *p = resource_(type, id, &size);
  if (!p) return {};
  return {static_cast<const uint8_t *>(p), size};
}

std::string LanguageLibrary::EngineErrorText(int code) const {
  unsigned id = EngineErrorId(code);
  // The id is worked out again because EngineErrorId answers 0 here: code 172 shows as "<41172>".
  return id ? Text(id) : MissingText(kFirstEngineErrorId + (unsigned(code) & 0xFFFu));
}

std::string LanguageLibrary::StatusText(int status) const {
  unsigned id = EngineStatusId(status);
  // Status 16 shows as "<50036>"; unsigned arithmetic wraps, so -1 shows as "<50019>".
  return id ? Text(id) : MissingText(kStatusBaseId + unsigned(status));
}

std::string LanguageLibrary::PassProgressFormat(int pass) const {
  unsigned id = PassProgressId(pass);
  return id ? Text(id) : MissingText(kPassBaseId + unsigned(pass));
}

namespace {
// Set once at start-up; read by any thread (runner threads turn engine status
// codes into texts).
std::atomic<const LanguageLibrary *> current{nullptr};
}  // namespace

void SetCurrent(const LanguageLibrary *library) { current.store(library); }
const LanguageLibrary *Current() { return current.load(); }

std::string LoadString(unsigned id) {
  // Loaded once, so the null test and the call use the same pointer even if SetCurrent runs in
  // between.
  const LanguageLibrary *lib = current.load();
  return lib ? lib->Text(id) : MissingText(id);
}

// --- The text resources ---------------------------------------------------------

namespace {

// Splits the bytes into lines; false when a byte is not printable ASCII, a
// blank or a tab, or the last line has no line feed.
bool Lines(std::span<const uint8_t> bytes, std::vector<std::string_view> *out) {
  // The lines handed out are views into the caller's bytes and live no longer than they do.
  std::string_view all(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  if (all.empty() || all.back() != '\n') return false;
  // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where it
  // is unsigned they fail the second.
  for (char c : all)
    if (c != '\n' && c != '\t' && (c < ' ' || c > '~')) return false;
  size_t start = 0;
  while (start < all.size()) {
    // Always finds one, since the last byte was checked to be a line feed.
    size_t end = all.find('\n', start);
    out->push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// A decimal number of at most 9 digits; nothing else.
bool Number(std::string_view text, unsigned *out) {
  // Nine digits reach at most 999999999, which fits 32 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  *out = v;
  return true;
}

std::vector<std::string_view> Words(std::string_view line, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The "<=" lets a trailing separator yield a final empty word and an empty line one empty word.
  // The result is therefore never empty, and callers may use back() on it.
  while (start <= line.size()) {
    size_t end = line.find(separator, start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool KnownKey(std::string_view key) {
  // Single characters are settled first, so "F" alone is the letter and not a function key without
  // its number.
  if (key.size() == 1) return (key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9');
  for (const char *name : {"Insert", "Delete", "Backspace", "Return"})
    if (key == name) return true;
  unsigned f = 0;
  return key.size() >= 2 && key[0] == 'F' && Number(key.substr(1), &f) && f >= 1 && f <= 12;
}

}  // namespace

// "Ctrl+Shift+F5", a tab and "101" give ctrl and shift set, key "F5" and command 101.
std::optional<std::vector<AcceleratorEntry>> ParseAccelerators(std::span<const uint8_t> bytes) {
  std::vector<std::string_view> lines;
  if (!Lines(bytes, &lines)) return std::nullopt;
  std::vector<AcceleratorEntry> out;
  for (std::string_view line : lines) {
    std::vector<std::string_view> cols = Words(line, '\t');
    AcceleratorEntry e;
    if (cols.size() != 2 || !Number(cols[1], &e.command)) return std::nullopt;
    std::vector<std::string_view> keys = Words(cols[0], '+');
    // Stops before the last word, which is the key; each word before it must be a modifier.
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
      bool *flag = keys[k] == "Ctrl" ? &e.ctrl : keys[k] == "Shift" ? &e.shift : keys[k] == "Alt" ? &e.alt : nullptr;
      // A modifier named twice, as in "Ctrl+Ctrl+A", is refused.
      if (!flag || *flag) return std::nullopt;
      *flag = true;
    }
    if (!KnownKey(keys.back())) return std::nullopt;
    e.key = std::string(keys.back());
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<ToolbarResource> ParseToolbar(std::span<const uint8_t> bytes) {
  std::vector<std::string_view> lines;
  if (!Lines(bytes, &lines)) return std::nullopt;
  // Lines succeeds only with at least one line, so lines[0] exists.
  std::vector<std::string_view> head = Words(lines[0], ' ');
  unsigned w = 0, h = 0;
  ToolbarResource out;
  if (head.size() != 3 || !Number(head[0], &w) || !Number(head[1], &h) || !Number(head[2], &out.bitmap))
    return std::nullopt;
  // The bound is checked before the conversion to int below.
  if (w == 0 || h == 0 || w > 256 || h > 256) return std::nullopt;
  out.buttonWidth = int(w);
  out.buttonHeight = int(h);
  for (size_t k = 1; k < lines.size(); ++k) {
    unsigned command = 0;
    // A blank line fails here, because Number refuses empty text.
    if (!Number(lines[k], &command)) return std::nullopt;
    out.commands.push_back(command);
  }
  return out;
}

std::optional<std::vector<unsigned>> ParseIconGroup(std::span<const uint8_t> bytes) {
  std::vector<std::string_view> lines;
  // The group must be exactly one line. Two blanks in a row make an empty word, which Number
  // refuses.
  if (!Lines(bytes, &lines) || lines.size() != 1) return std::nullopt;
  std::vector<unsigned> out;
  for (std::string_view word : Words(lines[0], ' ')) {
    unsigned id = 0;
    if (!Number(word, &id)) return std::nullopt;
    out.push_back(id);
  }
  return out;
}

}  // namespace language
