// How the queue reaches the files its jobs name.  A drop box may be shared:
// droppers can rename, replace and link names in it (and in folders of
// their own that references name) at any moment, while the queue runs as
// the operator.  So a file is looked at and used through one descriptor,
// opened without following a link at its last name and only when it is a
// regular file; the file a job took is known by its device and inode; a
// reference is followed with its owner's credentials, so only as far as its
// owner could follow it; and a name is deleted only through a descriptor of
// the folder it lies in.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/open_as_user.h"

// Which file: device and inode; both 0 when not known (a job of an older
// queue file).
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool Known() const { return device != 0 || inode != 0; }
  bool operator==(const FileIdentity &) const = default;
};
FileIdentity IdentityOf(const struct stat &st);

// A descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor &&o) noexcept : fd_(o.Release()) {}
  FileDescriptor &operator=(FileDescriptor &&o) noexcept;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens name in the folder open on dir (AT_FDCWD: a path) for reading, when
// it is a regular file: a link at its last name, a pipe or a device is never
// opened (so nothing blocks).  st receives the file's status.  Invalid with
// errno set otherwise (ELOOP for a link, EINVAL for anything not regular).
FileDescriptor OpenRegularFile(int dir, const std::string &name, struct stat *st);
inline FileDescriptor OpenRegularFile(const std::string &path, struct stat *st) {
  return OpenRegularFile(-100 /* AT_FDCWD */, path, st);
}

// The same for a file a user named by hand: links on the way, the last
// one too, are the user's own and followed; still only a regular file.
FileDescriptor OpenRegularFileFollowingLinks(const std::string &path, struct stat *st);

// The name under which this process opens the file open on fd again: the
// engine and the image sources read a job's file through it, so that no
// name swapped meanwhile can give them another file.
std::string DescriptorPath(int fd);

// A user as the system checks what they may read: user, group and
// supplementary groups.
using FileReader = platform::UserCredentials;
// The user with their group and supplementary groups from the user
// database (the gid given alone when the user has no entry there).
FileReader ReaderOf(uid_t uid, gid_t gid);

// Opens name in the folder open on dir (AT_FDCWD: a path) as the reader
// would, with the reader's credentials: the system says what the reader may
// read (ACLs, groups, every folder's search right).  Only a regular file,
// never through a link at its last name; st receives its status.  Invalid
// with errno set otherwise (EPERM too when this process may not act as the
// reader).
FileDescriptor OpenAsReader(const FileReader &reader, int dir, const std::string &name, struct stat *st);

// Opens the file at path for the reader, as OpenAsReader does; resolved
// receives where the file lies (the links on the way resolved as the
// reader's open followed them).  Invalid with why set when it cannot be
// opened or the reader may not; where the reader may not look, a missing
// name and one they may not read are refused alike.
FileDescriptor OpenForReader(const std::string &path, const FileReader &reader, struct stat *st, std::string *resolved,
                             std::string *why);

// Deletes the file at path when it lies directly in one of the folders (the
// same folder, however spelt), is a regular file there (a link is never
// followed) and is the file taken (when taken is known).  Only that name in
// that folder goes, through the folder's descriptor.  False when it was not
// deleted.
bool RemoveFileIn(const std::string &path, std::span<const std::string> folders, const FileIdentity &taken);

// A private copy of the first length bytes of the file open on from, in
// folder (the queue's own): a file without a name where the system allows
// it, else one named, made only for the operator and its name deleted at
// once.  Holes of a sparse file stay holes, so the copy takes no more disk
// than the file's data; the copy is length bytes long even when the file
// holds fewer.  It goes when its descriptor closes.  Invalid with why set
// when it cannot be made.
FileDescriptor CopyToPrivateFile(int from, const std::string &folder, uint64_t length, std::string *why);
