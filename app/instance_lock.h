// One program a system root: a lock file held with flock while the program
// runs, and beside it a local socket on which the running program hears a
// second start ask for its main window.  The second start sends "show"; the
// first answers "1" when it has a window to bring forward, "0" when not (the
// command-line host), and the second start then ends quietly or says that
// only one instance is allowed.
#pragma once
#include <functional>
#include <thread>

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // Takes the lock of the system root; false when another program holds it.
  bool Take();
  // While the lock is held, hears second starts on a thread of its own: each
  // request runs show there and is answered with what it returned.  False
  // when the socket cannot be made (the lock still holds).
  bool Listen(std::function<bool()> show);
  // Stops listening and releases the lock.
  void Release();
  bool Held() const { return lockFd_ >= 0; }

  // A second start's request to the program that holds the lock: true when
  // that program answered, within the time given, that it brought its main
  // window forward.
  static bool AskToShow(int timeoutMs = 3000);

 private:
  void Serve();

  int lockFd_ = -1;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::function<bool()> show_;
  std::thread thread_;
};
