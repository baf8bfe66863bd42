// CCompress: a block of memory kept compressed in a heap private to the
// class, with its archive form.
//
// Methods: 0 zlib deflate at level 9, 2 a run-length code over 16-bit units,
// 5 a plain copy.  Methods 1, 3 and 4 are reserved for run-length codes over
// 8, 24 and 32-bit units that were never written: storing or restoring with
// them (or with any other number) fails.
//
// The run-length code of method 2 is a sequence of runs: a header byte h;
// when bit 7 is set one unit follows and stands for (h & 127) + 1 copies,
// when clear h + 1 units follow as they are.  A block of an odd size ends in
// a unit whose second byte is 0 and is dropped on restoring.
//
// The stored buffer grows in steps of 4096 bytes; its size, always a
// multiple of 4096, is what the archive holds, the bytes behind the
// compressed data being 0.  Archive layout: method (u32), size (u32), then
// size bytes.
//
// Objects share the heap and its counters without a lock: use them from one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gsource.h"

struct z_stream_s;

class PIXA_EXPORT CCompress {
 public:
  CCompress();
  virtual ~CCompress();
  CCompress(const CCompress &) = delete;
  CCompress &operator=(const CCompress &) = delete;

  // Compresses size bytes of data into a new buffer; false (and no buffer)
  // when the method has no coder or the coder fails.
  bool Store(void *data, int size, int method);
  // Decompresses the buffer into exactly size bytes at data; false when the
  // method has no coder or the stored data does not yield size bytes.
  bool Restore(void *data, int size);
  // Stores or loads the archive layout; loading replaces the buffer and
  // throws platform::ArchiveException when the archive ends early.
  virtual void Serialize(platform::Archive &ar);

  // Bytes held by all live objects.
  static uint32_t GetHeapSize();

  // The stored buffer and its size (a multiple of 4096 after Store).
  const uint8_t *GetBuffer() const { return m_buffer; }
  uint32_t GetSize() const { return m_size; }
  int GetMethod() const { return m_method; }

 protected:
  typedef bool (CCompress::*Coder)(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);
  typedef bool (CCompress::*Stage)();

  void Free();
  void SetVectors(int method);
  bool Grow(uint32_t bytes);

  bool ZIPInit();
  bool ZIPZip(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);
  bool ZIPUnzip(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);
  bool ZIPDeinit();
  bool RLEInit();    // also STRAIGHTInit
  bool RLEDeinit();  // also STRAIGHTDeinit
  // The coder of the run-length methods that were never written (1, 3, 4):
  // it consumes and produces nothing and fails.
  bool RLEEmpty(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);
  bool RLEZip16(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);
  bool RLEUnzip16(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);
  bool STRAIGHTZip(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft);  // also STRAIGHTUnzip

  uint8_t *m_buffer = nullptr;
  uint32_t m_size = 0;
  uint64_t m_capacity = 0;  // bytes allocated; the buffer grows into them
  int m_direction = 0;      // 1 compressing, 0 decompressing
  int m_method = 0;
  Stage m_init = nullptr;
  Coder m_zip = nullptr;
  Coder m_unzip = nullptr;
  Stage m_deinit = nullptr;
  z_stream_s *m_deflate = nullptr;
  z_stream_s *m_inflate = nullptr;
  bool m_zipEnded = false;  // the deflate stream has been finished

  static struct CompressHeap *s_hHeap;
  static int s_useCount;
  static uint32_t s_totalSize;
};
