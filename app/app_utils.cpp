/*
 * Helpers for texts, names and paths, mostly independent of each other. Failures in folder removal
 * go through the message box helper, which takes its caption from the string loader.
 */
#include "app_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "app_strings.h"
#include "platform/message_service.h"
#include "system_utils.h"

std::string LoadAppString(unsigned id) {
  std::string text = LoadResString(id);
  // Both bounds are exclusive: id 40036 gets "WC36: " in front, while 40000 and 40200 stay bare.
  if (id > 40000 && id < 40200) text = "WC" + std::to_string(id - 40000) + ": " + text;
  return text;
}

int CompareFileNames(const std::string &a, const std::string &b) {
  for (size_t i = 0;; ++i) {
    if (i >= a.size()) return b.size() > a.size() ? -1 : 0;
    if (i >= b.size()) return 1;
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[i])) != 0;
    // Digits are weighed one at a time, not as numbers: "a10" comes before "a2" because '1' is
    // below '2', and "a1" comes after "ab".
    if (da && !db) return 1;
    if (db && !da) return -1;
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

bool ShortPathForEngine(std::string *out, const std::string &path) {
  constexpr size_t kEnginePath = 520;
  // The longest path accepted is 519 bytes, which leaves one for the terminating null; on false
  // *out is untouched.
  if (path.size() >= kEnginePath) return false;
  *out = path;
  return true;
}

bool DeleteFolderTree(const std::string &folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder, like a plain file, answers true
  // and is left in place.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return true;
  for (const fs::directory_entry &e : fs::directory_iterator(folder, ec)) {
    const std::string path = e.path().string();
    // A link to a folder is unlinked as a name and not descended into, so what it points to
    // outside the tree stays.
    if (e.is_directory(ec) && !e.is_symlink(ec)) {
      // The inner call has already shown its message, so the failure passes up without a second
      // box.
      if (!DeleteFolderTree(path)) return false;
    } else if (unlink(path.c_str()) != 0) {
      ShowFailure("Could not delete " + path + "\nFile is in use");
      return false;
    }
  }
  if (rmdir(folder.c_str()) != 0) {
    ShowFailure("Could not delete " + folder + "\nDirectory not empty");
    return false;
  }
  return true;
}

std::string EscapeForLine(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged instead of comparing as negative
    // and being escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

int ShowFailure(const std::string &text) {
  platform::ShowMessage(text, LoadAppString(kStrProgramTitle), platform::kMbOk);
  return 0;
}
