/*
 * Gathers a program and what it needs to run into one fresh folder, then opens that folder to
 * every user. The program's neighbours are copied before the libraries that ldd reports, so a
 * library already present by name is not copied again. Permissions are set last, when everything
 * is in place, and the destructor removes the whole folder.
 */
#include "program_copy.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "run_program.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Libraries of the system's own folders are there for every user.
bool SystemLibrary(const std::string &path) {
  // Searching backward from position 0 can match only at the start, so this is a prefix test.
  for (const char *folder : {"/lib/", "/lib32/", "/lib64/", "/usr/lib/", "/usr/lib32/", "/usr/lib64/"})
    if (path.rfind(folder, 0) == 0) return true;
  return false;
}

// The shared libraries the program loads, as the dynamic loader finds them.
std::vector<std::string> LoadedLibraries(const std::string &program) {
  std::string out, err;
  if (RunProgram({"/usr/bin/ldd", program}, &out, &err) != 0)
    throw std::runtime_error("ldd " + program + " failed: " + err);
  std::vector<std::string> libraries;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Lines without a resolved absolute path are skipped. Adding 3 steps over the arrow and its
    // space but keeps the slash: "libx.so => /b/libx.so (0x7f00)" gives "/b/libx.so".
    const size_t arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    const size_t start = arrow + 3, end = line.find(" (", start);
    libraries.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return libraries;
}

void Copy(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
}

}  // namespace

ProgramCopy::ProgramCopy(const std::string &program, const std::vector<std::string> &folders) {
  // Under /tmp itself: the temporary folder a test is given may be private too.
  std::string name = "/tmp/wincorvad-program-XXXXXX";
  // mkdtemp replaces the X's in the string itself and makes the folder for its owner only, hence
  // the later chmod.
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a folder under /tmp");
  folder_ = name;
  const fs::path source = fs::path(program).parent_path();
  program_ = (fs::path(folder_) / fs::path(program).filename()).string();
  Copy(program, program_);
  for (const auto &e : fs::directory_iterator(source)) {
    const fs::path p = e.path();
    const bool library = p.extension() == ".so";
    // Files the owner may execute do not count as data, so other programs built in the same folder
    // stay behind.
    const bool data = e.is_regular_file() && (e.status().permissions() & fs::perms::owner_exec) == fs::perms::none;
    if (e.is_regular_file() && (library || data)) Copy(p, fs::path(folder_) / p.filename());
  }
  for (const std::string &f : folders) Copy(source / f, fs::path(folder_) / f);
  for (const std::string &lib : LoadedLibraries(program))
    if (!SystemLibrary(lib) && !fs::exists(fs::path(folder_) / fs::path(lib).filename()))
      Copy(lib, fs::path(folder_) / fs::path(lib).filename());
  // Every user may enter every folder and read every file; programs keep
  // their execute bits.
  chmod(folder_.c_str(), 0755);
  for (const auto &e : fs::recursive_directory_iterator(folder_)) {
    struct stat st;
    // Symbolic links are skipped because chmod would follow them and change a target that may lie
    // outside the folder.
    if (lstat(e.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    chmod(e.path().c_str(), S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) ? 0755 : 0644);
  }
}

ProgramCopy::~ProgramCopy() {
  // With an error code the removal does not throw on a file system error, which would end the
  // process if it left a destructor.
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace testsupport
