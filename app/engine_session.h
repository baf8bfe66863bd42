// CEngineSession: one call of the engine as the program makes it, for a
// queue's job as for a preview: the words handed over as an argument vector,
// the callbacks installed for the call and taken away after it, the abort
// state (1 during the call, 0 after it; an abort raises it to 2 and, when the
// engine has not left the call after the abort's checks of 100 ms each, to
// 3), and the raster adapter that
// feeds an image source's lines to the engine (its GS callback) in bands.
//
// Engine callback kinds: 1 a pass (a = 0..15) or progress (a = -1, b the
// percentage); 2 copies on film (a the new ones, b asked, c all of the call
// so far; a page reports both, a picture only a, the recorder server only
// c), answered 1 to stop after them; 10 a
// preview raster begins (a x b pixels), answered with the receiver that the
// engine then passes back as the context of kinds 11-14.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_api.h"

class CGSource;
class CWinCorvdDoc;

// What a preview run hands on (kinds 11-14); the preview window implements it.
class PreviewReceiver {
 public:
  virtual ~PreviewReceiver() = default;
  virtual void Call(int kind, intptr_t a, intptr_t b, intptr_t c) = 0;
};
class PreviewSink {
 public:
  virtual ~PreviewSink() = default;
  // Null refuses the preview.
  virtual PreviewReceiver *Begin(CWinCorvdDoc *doc, int width, int height, int previewFlag) = 0;
};

// What the engine tells the caller during a call (the caller's thread).
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  virtual void OnPass(int pass) = 0;
  virtual void OnProgress(int percent) = 0;
  // Copies on film, reported after each: the new ones and all of the call
  // so far, as the engine gives them (either may be 0).  True asks the
  // engine to stop after them.
  virtual bool OnCopies(int newCopies, int copiesOfCall) = 0;
  // Null refuses the preview.
  virtual PreviewReceiver *OnPreview(int width, int height) = 0;
};

// The image source the raster adapter reads, and the frame it fills.
struct RasterInput {
  std::unique_ptr<CGSource> source;
  int width = 0, height = 0;
  size_t rotationBudget = 0;  // band bytes of a rotated source
};

class CEngineSession {
 public:
  // The engine table is read at each call (the application fills it late).
  explicit CEngineSession(const EngineApi &engine);
  ~CEngineSession();
  CEngineSession(const CEngineSession &) = delete;
  CEngineSession &operator=(const CEngineSession &) = delete;

  // One call of Crvd32_multmain with the words; raster, when given, feeds
  // the engine's line requests.  abortFirst: a stop came before the call, so
  // the engine is told at once.  Answers the engine's result.
  int Run(std::vector<std::string> words, EngineEvents &events, RasterInput *raster, bool abortFirst);
  // Tells the engine to stop the call under way (abort state 2) and returns
  // at once; a watcher of its own checks every 100 ms, `checks` times,
  // whether the call has ended, and raises the state to 3 (abort at once)
  // when it has not.  Nothing when no call is under way, as the abort state
  // may be another session's then, nor when this call is being aborted.
  void Abort(int checks);
  bool InEngine() const { return m_bInEngine.load(); }

 private:
  static intptr_t EngineCallback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);
  static intptr_t RasterCallback(void *ctx, int op);
  intptr_t RasterOp(int op);

  const EngineApi &m_engine;
  std::atomic<bool> m_bInEngine{false};
  // The calls and the abort: the engine's abort state is set only under the
  // lock and only for the call under way, so that a watcher that wakes late
  // never aborts a later call (this queue's or another's).
  std::mutex m_callLock;
  std::condition_variable m_callEnded;
  uint64_t m_nCall = 0, m_nAbortedCall = 0;
  std::thread m_watcher;
  EngineEvents *m_pEvents = nullptr;

  // The raster adapter: the source and the band of lines held for the engine.
  RasterInput *m_pRaster = nullptr;
  int m_nBandLines = 0;
  std::vector<uint8_t> m_band;
  int m_nPassCounter = 0, m_nBytesPerLine = 0, m_nLine = 0, m_nFirst = 0, m_nLast = 0;
};
