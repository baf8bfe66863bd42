/*
 * Wakes every 55 ms to advance the counter and post messages; the periodic work itself is left to
 * their receiver. Start ends any earlier thread, sets the record through Configure, then repeats
 * TickOnce until Stop raises the flag and joins.
 */
#include "tick_thread.h"

#include <chrono>

#include "app_messages.h"

void CTickThread::Start(int scanPeriod, std::function<void(uint32_t, uintptr_t)> post,
                        std::function<bool()> eventsPending) {
  // Must come first: the old thread reads the fields Configure replaces, and assigning over a
  // joinable std::thread terminates the program.
  Stop();
  Configure(scanPeriod, std::move(post), std::move(eventsPending));
  m_bStop = false;
  m_thread = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    while (!m_bStop.load()) {
      TickOnce();
      // Advanced from the last due time, not from now, so delays do not add up.
      next += std::chrono::milliseconds(55);
      std::this_thread::sleep_until(next);
    }
  });
}

void CTickThread::Configure(int scanPeriod, std::function<void(uint32_t, uintptr_t)> post,
                            std::function<bool()> eventsPending) {
  m_nScanPeriod = scanPeriod;
  m_nNextScan = 0;
  m_nSavePeriod = 300;
  m_nNextSave = 5400;
  m_post = std::move(post);
  m_pending = std::move(eventsPending);
}

void CTickThread::Stop() {
  m_bStop = true;
  if (m_thread.joinable()) m_thread.join();
}

void CTickThread::TickOnce() {
  const uint32_t tick = __atomic_add_fetch(&m_nTick, 1u, __ATOMIC_RELAXED);
  // With a period of 1, tick 1 posts and sets 18, so tick 19 posts next.
  if (m_nNextScan < tick) {
    if (m_post) m_post(WM_PERIODIC, 0);
    // Every period x 18 ticks exactly (the test is "next < tick").
    m_nNextScan = tick + uint32_t(m_nScanPeriod) * kTicksPerSecond - 1;
  }
  if (m_nNextSave < tick) {
    if (m_post) m_post(WM_PERIODIC, 1);
    m_nNextSave = tick + uint32_t(m_nSavePeriod) * kTicksPerSecond;
  }
  if (m_pending && m_pending() && m_post) m_post(WM_EVENTSPENDING, 0);
}
