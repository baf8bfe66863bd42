// CThumbnail: a reduced picture of an image file, made through an image
// source and painted with wxWidgets.
//
// One thread may decode (MakeThumbnail) while another paints (DrawThumbnail):
// every member function takes the object's mutex, and MakeThumbnail lets it
// go while the source decodes, so that a paint meanwhile shows "wait".
// Painting itself belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gsource.h"

class wxDC;

class PIXA_EXPORT CThumbnail {
 public:
  // States: new, source opened and size fitted, failed, pixels ready.
  enum { kNew = 0, kOpened = 1, kFailed = 2, kReady = 3 };

  CThumbnail();
  virtual ~CThumbnail();

  // Opens the file as an image source of the file-type code and fits the
  // thumbnail's size into maxSize; any failure (no reader for the type, an
  // error of the file or its format, a box without room) gives kFailed.
  void Create(const std::string &path, int type, CSize maxSize);
  // Decodes the thumbnail's pixels (kReady, or kFailed on an error); does
  // nothing unless Create succeeded and no other decode is running.
  void MakeThumbnail();
  // Paints the thumbnail at `at`, or a white box with "severe error" (new),
  // "wait" (opened) or "none" (failed).
  void DrawThumbnail(wxDC *dc, CPoint at);
  bool IsInitialized();

  int GetState();
  CSize GetSize();    // the thumbnail's size
  int GetRowBytes();  // 3 x width rounded up to a multiple of 4
  // The thumbnail's size for an image in a box: at most the image's size,
  // the image's aspect kept; 0 x 0 when either has no area.
  static CSize FitSize(CSize image, CSize box);

 private:
  std::string m_path;
  std::shared_ptr<CGSource> m_source;  // shared with a running decode
  int m_type = -1;
  int m_state = kNew;
  BITMAPINFO m_bitmapInfo = {};  // 24-bit top-down header of the pixels
  int m_rowBytes = 0;
  std::vector<uint8_t> m_pixels;  // rows of blue, green, red
  int m_srcWidth = 0, m_srcHeight = 0;
  int m_width = 0, m_height = 0;
  bool m_decoding = false;
  unsigned m_generation = 0;  // counts Create calls, so that a decode
                              // of a replaced source is dropped
  std::mutex m_lock;
};
