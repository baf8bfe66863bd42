/*
 * Two first-in, first-out queues of thread messages, each behind its own mutex. One wakes a
 * waiting reader through a condition variable; the other is only polled.
 */
#include "app_messages.h"

#include <chrono>

void MessageQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    messages_.push_back({message, wParam, lParam});
  }
  ready_.notify_one();
}

bool MessageQueue::Take(ThreadMessage *out, int ms) {
  std::unique_lock<std::mutex> g(mutex_);
  // The predicate is tested before the first wait and after each wake-up, so a message posted
  // earlier returns at once and a spurious wake-up never reaches front() on an empty deque.
  if (!ready_.wait_for(g, std::chrono::milliseconds(ms), [&] { return !messages_.empty(); })) return false;
  *out = messages_.front();
  messages_.pop_front();
  return true;
}

void CEventList::Add(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> g(mutex_);
  events_.push_back({message, wParam, lParam});
}

bool CEventList::RemoveHead(ThreadMessage *out) {
  std::lock_guard<std::mutex> g(mutex_);
  if (events_.empty()) return false;
  *out = events_.front();
  events_.pop_front();
  return true;
}

bool CEventList::IsEmpty() {
  std::lock_guard<std::mutex> g(mutex_);
  return events_.empty();
}
