// The tick thread: counts 55 ms ticks (about 18.2 a second, the engine's time
// base, published through Crvd32_lplpBIOSTick) and drives the periodic work
// of the user-interface thread: a drop-box scan every scan period, a save of
// every queue every 300 s, and a wake-up on every tick while events wait.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class CTickThread {
 public:
  ~CTickThread() { Stop(); }
  // post: posts a thread message; eventsPending: the event list is not empty.
  void Start(int scanPeriod, std::function<void(uint32_t, uintptr_t)> post, std::function<bool()> eventsPending);
  void Stop();
  // The record Start begins with, without the thread (tests drive TickOnce).
  void Configure(int scanPeriod, std::function<void(uint32_t, uintptr_t)> post, std::function<bool()> eventsPending);

  uint32_t *Counter() { return &m_nTick; }
  uint32_t Tick() const { return __atomic_load_n(&m_nTick, __ATOMIC_RELAXED); }

  // One tick's work, without the sleep (also what tests drive by hand).
  void TickOnce();

  static constexpr uint32_t kTicksPerSecond = 18;

 private:
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
  uint32_t m_nTick = 0;  // written by this thread alone, read by the engine
  int m_nScanPeriod = 1;
  uint32_t m_nNextScan = 0;
  int m_nSavePeriod = 300;
  uint32_t m_nNextSave = 5400;
  std::function<void(uint32_t, uintptr_t)> m_post;
  std::function<bool()> m_pending;
};
