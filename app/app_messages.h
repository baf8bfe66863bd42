// The application's thread messages and the user-interface thread as the
// program's core reaches it.  Runner threads never touch windows: they add
// records to the event list and post WM_EVENTSPENDING; the tick thread posts
// WM_PERIODIC.  The window shell implements UiThread with its event queue;
// the command-line host and the tests use MessageQueue.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

inline constexpr uint32_t WM_JOBCHANGED = 0x81F4;    // wParam job id, lParam document
inline constexpr uint32_t WM_PERIODIC = 0x81F5;      // wParam 0 scan drop boxes, 1 save queues
inline constexpr uint32_t WM_JOBFINISHED = 0x81F6;   // wParam job id, lParam document
inline constexpr uint32_t WM_PREVIEWREADY = 0x81F7;  // lParam the preview
inline constexpr uint32_t WM_EVENTSPENDING = 0x81F8;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class UiThread {
 public:
  virtual ~UiThread() = default;
  // Posts a message to the user-interface thread; any thread may call it.
  virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// A plain message queue for a user-interface thread without windows.
class MessageQueue : public UiThread {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // The next message, waiting up to ms milliseconds; false when none came.
  bool Take(ThreadMessage *out, int ms);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ThreadMessage> messages_;
};

// Cross-thread event records (message and two parameters), taken out in the
// order they came, each operation under the list's own lock.
class CEventList {
 public:
  void Add(uint32_t message, uintptr_t wParam, intptr_t lParam);
  bool RemoveHead(ThreadMessage *out);
  bool IsEmpty();

 private:
  std::mutex mutex_;
  std::deque<ThreadMessage> events_;
};
