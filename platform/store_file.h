// Whole-file stores under the system root (profiles, the registry): read
// whole, changed in memory and written back so that a crash at any moment
// leaves either the old or the new contents.  A writer writes a temporary
// file beside the store, flushes it to disk and renames it over the store;
// readers and writers of one store take turns through an advisory lock on a
// lock file beside it, across threads and processes alike.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Stores are small; a larger file is damaged or planted and is not read.
constexpr size_t kStoreMaxBytes = 16u << 20;

// The whole contents of a regular file; false (and errno set) when it cannot
// be read or is larger than kStoreMaxBytes.  A missing file reads as empty
// when missingIsEmpty is set.
bool StoreRead(const std::string &path, std::string *contents, bool missingIsEmpty = true);

// Text forms for one-line records of the stores: bytes below 0x20, 0x7F,
// '%' and any of `extra` written as %hh; hex pairs for binary data.  The
// readers answer false on anything malformed.
std::string StoreEscape(const std::string &s, const char *extra = "");
bool StoreUnescape(const std::string &s, std::string *out);
std::string StoreHex(const std::string &bytes);
bool StoreUnhex(const std::string &s, std::string *out);

// Walks a store's text: the first line must be `magic`, every line must end
// with a line feed; fn gets each line after the first and may refuse it.
// False for an empty text, a wrong first line, an unended line or a refusal.
bool StoreForEachLine(const std::string &text, const char *magic, const std::function<bool(const std::string &)> &fn);

// Writes all of data to fd (retrying short writes); false with errno set.
bool StoreWriteAll(int fd, const std::string &data);

// Replaces the file's contents in one step (temporary file, flush, rename,
// flush of the folder).  The temporary file is made new, never reached
// through a link or a file that was there before.  False with errno set when any step fails; the old
// contents then stand.
bool StoreReplace(const std::string &path, const std::string &contents);

// Tests: called after each store is replaced, with the store's path, on the
// writer's thread; it may throw or end the process there to stand for a
// kill between two writes.  Answers the hook it replaces.
using StoreReplacedHook = std::function<void(const std::string &path)>;
StoreReplacedHook SetStoreReplacedHook(StoreReplacedHook hook);

// Flushes the folder that holds path to the disk, so that a rename in it
// made before stands after a crash.
void SyncFolderOf(const std::string &path);

// Removes from the folder what writers that are gone left of their
// replacements: the temporary files "NAME.new.PID" of this user whose
// process no longer runs (regular files only; a link or anything else of
// that name stays).  Each goes under its store's lock, which must already
// exist ("NAME.lock"): a name without one is not a store's and stays, and
// no lock file is made.
void StoreSweepLeftovers(const std::string &folder);

// Opens a lock file of the program's own, creating it when missing: never
// through a link, only a regular file, and the owner's alone (0600), so that
// no other local user can take the lock and hold the program up.  A lock
// file made before with wider rights is narrowed.  -1 with errno set.
int OpenLockFile(const std::string &path);

// Holds the store's lock (path + ".lock") for its life: exclusive for a
// writer, shared for a reader.  Locked() is false when the lock file cannot
// be made; callers then go on unlocked rather than fail a read.
class StoreLock {
 public:
  StoreLock(const std::string &path, bool exclusive);
  ~StoreLock();
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
