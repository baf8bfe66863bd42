/*
 * Starts outside programs and waits for them, and reads and writes whole files for tests.
 * RunProgram sends the wanted outputs to files in a temporary folder, reaps the child, then reads
 * those files back before the folder goes. SetFacl builds on it and sorts the result by exit
 * status and error text. WriteFile adds folder creation and an exception to the plain bool of
 * WriteFileBytes.
 */
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "temp_dir.h"

extern char **environ;

namespace testsupport {

namespace {

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int RunProgram(const std::vector<std::string> &argv, std::string *out, std::string *err,
               const std::vector<std::string> &env) {
  if (argv.empty()) return -1;
  // Output goes to files, not pipes: a chatty tool can never block on a full
  // pipe while this waits for it.
  std::unique_ptr<TempDir> dir;
  if (out || err) dir = std::make_unique<TempDir>("run");
  // dir is null when neither output is wanted; each branch touches it only when its own pointer is
  // set.
  const std::string outPath = out ? dir->File("out") : "/dev/null", errPath = err ? dir->File("err") : "/dev/null";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  // These pointers lead into argv's own strings, which outlive the spawn; the list must end in a
  // null pointer.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The entries of env come first: the first of two equal names wins.
  std::vector<char *> envp;
  for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  for (char **e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // A signal handled here can interrupt the wait, which is then repeated so that the child is
  // still reaped and its status read.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The child has ended by now, so what it wrote itself is complete in the files.
  if (out) *out = Slurp(outPath);
  if (err) *err = Slurp(errPath);
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

AclSet SetFacl(const std::string &entry, const std::string &path, std::string *why) {
  std::string err;
  const int rc = RunProgram({"/usr/bin/setfacl", "-m", entry, path}, nullptr, &err);
  if (rc == 0) return AclSet::kSet;
  if (why) *why = rc < 0 ? "/usr/bin/setfacl cannot be run" : err;
  // When setfacl did not start, err is empty and the answer is kFailed.
  return err.find("not supported") != std::string::npos ? AclSet::kUnsupported : AclSet::kFailed;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadFile(const std::string &path) { return Slurp(path); }

bool WriteFileBytes(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), std::streamsize(size));
  return bool(out);
}

std::string WriteFile(const std::string &path, const void *data, size_t size) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, the write below fails and
  // throws.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (!WriteFileBytes(path, data, size)) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace testsupport
