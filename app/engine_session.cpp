/*
 * Runs an engine call and serves the callbacks that arrive during it. Run installs the callbacks,
 * sets the abort state, calls the engine and then undoes both. Abort may come from another thread;
 * the call lock, the call number and m_bInEngine tell it and its watcher whether that call still
 * runs. Raster requests go through RasterOp, which reads the image source in bands and hands out
 * pointers to single lines.
 */
#include "engine_session.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "gsource.h"

CEngineSession::CEngineSession(const EngineApi &engine) : m_engine(engine) {}

CEngineSession::~CEngineSession() {
  // A watcher outlives no call: it ends with the call it watches.
  if (m_watcher.joinable()) m_watcher.join();
}

// words is taken by value because argv needs writable strings that live through the call; the
// closing null is not counted in argc.
int CEngineSession::Run(std::vector<std::string> words, EngineEvents &events, RasterInput *raster, bool abortFirst) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  m_pEvents = &events;
  m_pRaster = raster;
  if (raster) m_engine.gsSetCallback(&RasterCallback, this);
  m_engine.setNewCallbacks(&EngineCallback, this);
  {
    std::lock_guard<std::mutex> g(m_callLock);
    ++m_nCall;
    // State 1 and m_bInEngine change under one lock, so an Abort either comes too early and does
    // nothing, or comes later and its 2 is not overwritten by this 1.
    m_engine.setAbortState(1);
    m_bInEngine = true;
    if (abortFirst) m_engine.setAbortState(2);
  }
  const int result = m_engine.multmain(nullptr, int(words.size()), argv.data());
  {
    std::lock_guard<std::mutex> g(m_callLock);
    m_bInEngine = false;
    m_engine.setAbortState(0);
  }
  m_callEnded.notify_all();
  m_band.clear();
  m_band.shrink_to_fit();
  m_engine.setNewCallbacks(nullptr, nullptr);
  if (raster) m_engine.gsSetCallback(nullptr, nullptr);
  m_pRaster = nullptr;
  m_pEvents = nullptr;
  return result;
}

void CEngineSession::Abort(int checks) {
  std::thread done;
  {
    std::lock_guard<std::mutex> g(m_callLock);
    if (!m_bInEngine || m_nAbortedCall == m_nCall) return;
    m_nAbortedCall = m_nCall;
    m_engine.setAbortState(2);
    // The caller (the windows' thread among them) does not wait: the engine
    // may take its time to end a device step or clean up.
    done = std::move(m_watcher);
    // Assigning over a joinable std::thread would end the program, so the old watcher is moved out
    // first. It is joined after the lock is released, since it needs that lock to finish.
    m_watcher = std::thread([this, call = m_nCall, checks] {
      std::unique_lock<std::mutex> lock(m_callLock);
      // Five checks give 500 ms; zero or less gives no wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100) * std::max(0, checks);
      const auto ended = [&] { return !m_bInEngine || m_nCall != call; };
      if (!m_callEnded.wait_until(lock, deadline, ended)) m_engine.setAbortState(3);
    });
  }
  // The watcher of an earlier call has ended with that call.
  if (done.joinable()) done.join();
}

intptr_t CEngineSession::EngineCallback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c) {
  // For these kinds ctx is the receiver that OnPreview returned, not the session, so they are
  // handled before the cast.
  if (kind >= 11 && kind <= 14) {
    if (ctx) static_cast<PreviewReceiver *>(ctx)->Call(kind, a, b, c);
    return 1;
  }
  auto *self = static_cast<CEngineSession *>(ctx);
  if (!self || !self->m_pEvents) return 0;
  switch (kind) {
    case 1:
      if (a >= 0 && a <= 15) self->m_pEvents->OnPass(int(a));
      if (a == -1) self->m_pEvents->OnProgress(int(b));
      return 0;
    case 2: return self->m_pEvents->OnCopies(int(a), int(c)) ? 1 : 0;
    case 10: return reinterpret_cast<intptr_t>(self->m_pEvents->OnPreview(int(a), int(b)));
    default: return 0;
  }
}

intptr_t CEngineSession::RasterCallback(void *ctx, int op) { return static_cast<CEngineSession *>(ctx)->RasterOp(op); }

intptr_t CEngineSession::RasterOp(int op) {
  if (!m_pRaster) return 0;
  CGSource *source = m_pRaster->source.get();
  const int width = m_pRaster->width, height = m_pRaster->height;
  switch (op) {
    case 0: m_nPassCounter = 0; return width;
    case 1: {
      m_nBytesPerLine = 3 * width;
      const size_t budget = source && source->IsRotation() ? m_pRaster->rotationBudget : 1000000;
      // With width 2000 a line takes 6000 bytes, and 1000000 / 6000 gives 166 lines, capped at the
      // height. A line larger than the budget still gets a band of one.
      m_nBandLines = std::max(
          1, int(std::min<size_t>(size_t(std::max(0, height)), budget / size_t(std::max(1, m_nBytesPerLine)))));
      m_band.assign(size_t(m_nBytesPerLine) * size_t(m_nBandLines), 0);
      m_nFirst = m_nLast = 0;
      return height;
    }
    case 2: {
      // Three passes, one for each mask argument; a fourth starts again at the first.
      if (m_nPassCounter > 2) m_nPassCounter = 0;
      const int n = m_nPassCounter;
      if (source) source->SetColorMask(n == 0, n == 1, n == 2);
      m_nLine = 0;
      m_nFirst = m_nLast = 0;  // a new pass fills the band anew
      m_nPassCounter += 1;
      return 0;
    }
    case 3: {
      if (!source || m_band.empty() || m_nLine >= height) return 0;
      if (m_nLine < m_nFirst || m_nLine >= m_nLast) {
        m_nFirst = m_nLine;
        m_nLast = std::min(m_nFirst + m_nBandLines, height);
        try {
          source->GetRectRGB(m_band.data(), CRect(0, m_nFirst, width, m_nLast), m_nBytesPerLine);
        } catch (...) {
          return 0;  // the engine ends the job with its read error
        }
      }
      const intptr_t line =
          reinterpret_cast<intptr_t>(m_band.data() + size_t(m_nLine - m_nFirst) * size_t(m_nBytesPerLine));
      m_nLine += 1;
      return line;
    }
    case 4: m_band.clear(); return 0;
    default: return 0;
  }
}
