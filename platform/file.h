// A binary file with the open modes and failure causes of the framework the
// system was first written against.  Every failure throws FileException with
// its cause, the operating system's error number and the file's path.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace platform {

// What an open takes besides a regular file: devices are for output that
// the caller means to go to a device (/dev/null, a terminal).
enum class FileKinds { regular, regularOrDevice };

// open(2) without waiting: a pipe that has no peer (or any other special
// file) must never block the caller.  The file is opened with the no-wait
// flag, checked, and the flag cleared again.  A folder is refused with
// EISDIR, anything else that is not of the kinds asked for with EACCES.
// Answers the descriptor, or -1 with errno set.
int OpenNoWait(const char *path, int flags, unsigned mode, FileKinds kinds);

// A scratch file without a name in the temp folder ($TMPDIR, else /tmp),
// for this process alone: O_TMPFILE where the file system has it, else a
// unique name (prefix and six letters) unlinked at once.  Made only when
// the folder has room for expected bytes and an eighth more to spare: a
// scratch file should not be what fills a disk.  Answers the descriptor, or
// -1 when it cannot be made or there is no room.
int OpenScratchFile(const char *prefix, long double expected);

// pread(2) and pwrite(2) of n bytes at offset, taken up again after an
// interruption or a part done.  ReadAt answers the bytes read, fewer only at
// the file's end, or -1 on an error; WriteAt whether all n were written.
int64_t ReadAt(int fd, void *bytes, int64_t n, int64_t offset);
bool WriteAt(int fd, const void *bytes, int64_t n, int64_t offset);

class FileException : public std::exception {
 public:
  // The causes, numbered as callers and stored logs know them.
  enum Cause {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  FileException(int cause, long osError, std::string fileName);
  const char *what() const noexcept override { return m_text.c_str(); }
  // The cause that best describes an errno value.
  static int CauseFromErrno(int err);

  int m_cause;
  long m_lOsError;
  std::string m_strFileName;

 private:
  std::string m_text;
};

class File {
 public:
  // Open flags; combine one access mode with the others.
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  File() = default;
  File(const std::string &path, unsigned flags) { Open(path, flags); }
  virtual ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // Throws FileException; Linux has no share modes, they are accepted and ignored.
  void Open(const std::string &path, unsigned flags);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();
  void Abort() noexcept;  // closes without throwing

  // Reads up to count bytes; answers how many were read (0 at the end).
  uint64_t Read(void *buf, uint64_t count);
  // Writes all count bytes or throws (diskFull for a short write).
  void Write(const void *buf, uint64_t count);
  uint64_t Seek(int64_t offset, SeekPosition from);
  uint64_t SeekToBegin() { return Seek(0, begin); }
  uint64_t SeekToEnd() { return Seek(0, end); }
  uint64_t GetPosition() const;
  uint64_t GetLength() const;
  void SetLength(uint64_t length);
  void Flush();

  const std::string &GetFilePath() const { return m_strPath; }
  // The name part of the path (behind its last '/').
  std::string GetFileName() const;

 protected:
  [[noreturn]] void ThrowErrno(int err) const;

  int m_fd = -1;
  std::string m_strPath;
};

}  // namespace platform
