// Loading the language library and looking things up in it; shared by the
// settings library and the program.  Nothing here needs a window system (the
// window side is language_wx.h).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "language_api.h"
#include "platform/module.h"

namespace language {

// The library's file name; it is only ever opened by absolute path.
inline constexpr const char *kLibraryFileName = "libLanguage.so";

// String ids of the engine's texts.  Error code c has its text at
// 41000 + (c & 0xFFF), strictly between the range markers 41000 and 41172;
// status code n (0-15) at 50020 + n; the progress text of pass p (1 red,
// 2 green, 3 blue) at 50000 + p, formatted with the percentage.
inline constexpr unsigned kFirstEngineErrorId = 41000;
inline constexpr unsigned kLastEngineErrorId = 41172;
inline constexpr unsigned kStatusBaseId = 50020;
inline constexpr unsigned kStatusCount = 16;
inline constexpr unsigned kPassBaseId = 50000;
inline constexpr unsigned kPassCount = 3;

// The id that holds the text of engine error code; 0 when the masked code
// lands on a marker or outside the error range (a masked code above 171
// would otherwise reach the key names at 45000 and beyond).
unsigned EngineErrorId(int code);
// 50020 + status for status 0-15, else 0.
unsigned EngineStatusId(int status);
// 50000 + pass for pass 1-3, else 0.
unsigned PassProgressId(int pass);

// What a lookup of an id the table lacks shows: "<%d>" with the id.
std::string MissingText(unsigned id);

// Same major version and not older: the rule every module of the system
// applies to the libraries it loads.
bool VersionAcceptable(const platform::FileVersion &own, const platform::FileVersion &library);

class LanguageLibrary {
 public:
  // Opens the library at an absolute path and checks its version record
  // against `own` (VersionAcceptable).  Null with *error set on failure.
  static std::unique_ptr<LanguageLibrary> Open(const std::string &absolutePath, const platform::FileVersion &own,
                                               std::string *error);
  // The library of folder/libLanguage.so for each folder in order: the
  // folder of the running program, then the base folder (empty: skipped).
  // The first one that opens and passes the version check wins.
  static std::unique_ptr<LanguageLibrary> Find(const std::string &baseFolder, const platform::FileVersion &own,
                                               std::string *error);
  // The candidates Find tries, in order.
  static std::vector<std::string> Candidates(const std::string &baseFolder);

  ~LanguageLibrary();
  LanguageLibrary(const LanguageLibrary &) = delete;
  LanguageLibrary &operator=(const LanguageLibrary &) = delete;

  // The text of id, or null when the table lacks it.
  const char *Lookup(unsigned id) const;
  // The text of id, or MissingText(id).
  std::string Text(unsigned id) const;
  // Resource (type, id); empty when the library has none.
  std::span<const uint8_t> Resource(unsigned type, unsigned id) const;

  // Engine texts through the mappings above; MissingText of the computed id
  // when there is none.
  std::string EngineErrorText(int code) const;
  std::string StatusText(int status) const;
  std::string PassProgressFormat(int pass) const;

  const std::string &Path() const { return path_; }
  const platform::FileVersion &Version() const { return version_; }
  platform::ModuleHandle Module() const { return module_; }

 private:
  LanguageLibrary() = default;
  platform::ModuleHandle module_ = nullptr;
  std::string path_;
  platform::FileVersion version_;
  const char *(*string_)(unsigned) = nullptr;
  const void *(*resource_)(unsigned, unsigned, size_t *) = nullptr;
};

// The library the process has made current (the settings library and the
// program set it at start); null before that.  Not owned; it must stay open
// while any thread may still look texts up.  Lookups are safe from any thread.
void SetCurrent(const LanguageLibrary *library);
const LanguageLibrary *Current();
// The current library's text of id; MissingText(id) when there is no current
// library or no such text.
std::string LoadString(unsigned id);

// Parsed forms of the text resources.
struct AcceleratorEntry {
  bool ctrl = false, shift = false, alt = false;
  std::string key;  // "A".."Z", "0".."9", "Insert", "Delete", "Backspace", "Return", "F1".."F12"
  unsigned command = 0;
};
struct ToolbarResource {
  int buttonWidth = 0, buttonHeight = 0;
  unsigned bitmap = 0;
  std::vector<unsigned> commands;  // 0 is a separator
};
// Each answers nothing when the bytes are not well formed.
std::optional<std::vector<AcceleratorEntry>> ParseAccelerators(std::span<const uint8_t> bytes);
std::optional<ToolbarResource> ParseToolbar(std::span<const uint8_t> bytes);
std::optional<std::vector<unsigned>> ParseIconGroup(std::span<const uint8_t> bytes);

}  // namespace language
