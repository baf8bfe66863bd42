// Opening a file as another user would.  What a user may read is the
// system's answer (owners and modes, ACLs, groups, the search rights of
// every folder on the way, security modules), so the file is opened with
// that user's credentials instead of guessing from mode bits; this process
// then works with the descriptor it is handed.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// A user as the system checks access: user, group and supplementary groups.
struct UserCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// True when this process may open files as the user: the user is its own
// effective user, or it may take other users' credentials (CAP_SETUID and
// CAP_SETGID).
bool MayOpenAsUser(uid_t uid);

// Opens name in the folder open on dir (AT_FDCWD: a path) for reading as
// the user: without following a link at its last name, without taking a
// terminal and only when it is a regular file (a pipe or a device is never
// opened).  A user other than this process's own is taken on in a
// short-lived child process, which hands the descriptor back.  Answers the
// descriptor, or -1 with errno set (EACCES or EPERM: the user may not;
// EINVAL: not a regular file; ELOOP: a link; EPERM also when this process
// may not act as the user).
int OpenAsUser(const UserCredentials &user, int dir, const std::string &name);

// How many child processes OpenAsUser has started: each costs a fork, so
// callers that ask again about an unchanged file can show they do not.
unsigned ChildOpens();

}  // namespace platform
