// Row access to Mac raster records: 8-bit PackBits rows read in order, every
// other row (skips), 32-bit direct-colour rows picked one colour at a time,
// and the re-packing of a record's rows for the recorder's server.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "core/job/job_driver.h"
#include "core/packbits.h"
#include "graphics/prim_list.h"
#include "graphics/raster_lines.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using R = PrimMacRasterT;

// Times the engine's row reader on a raster file of 256 rows. Fixture sets up arena, streams,
// file, global raster table and window in that order, then builds the record that describes the
// rows; its destructor releases them. ReadRows calls RLSetup for a colour before fetching its
// rows, while BM_GetPack has the whole record re-packed in one call. Engine errors inside the
// timed loops come back through ErrorFrame and end the benchmark.
constexpr int kWidth = 4096, kRows = 256;

// A photograph-like 8-bit row: gradient plus a little noise.
Bytes RowOf(int y, int n, std::mt19937 &rng) {
  Bytes row(size_t(n), 0);
  // The gradient alone would give runs of 16 equal bytes; the noise of 0 to 3 breaks them up, so
  // packing has real work to do. Sums over 255 wrap.
  for (int x = 0; x < n; ++x) row[size_t(x)] = uint8_t(x / 16 + y + (rng() & 3));
  return row;
}

void PutPacked(Bytes &file, const Bytes &row) {
  // Sized for the worst case, because noisy rows can grow when packed.
  Bytes packed(size_t(PackBitsMaxPacked(int(row.size()))));
  const uint8_t *s = row.data();
  uint8_t *d = packed.data();
  PackBitsEncode(&s, &d, int(row.size()));
  // The encoder moves d past what it wrote, so the difference is the packed size. It goes before
  // the row as two bytes, high byte first: 4128 is stored as 10 20.
  const size_t n = size_t(d - packed.data());
  file.push_back(uint8_t(n >> 8));
  file.push_back(uint8_t(n));
  file.insert(file.end(), packed.data(), packed.data() + n);
}

struct Record {
  uint8_t b[R::Size] = {};
};

Record MakeRecord(int bpp, int rowBytes, int packType, int pixelType) {
  Record rec;
  uint8_t *b = rec.b;
  b[R::Kind] = 51;
  b[R::BitsPerPixel] = uint8_t(bpp);
  // YTop holds the larger row number and YBott the smaller, so the record covers rows 0 to 255.
  PrimWr16(b, R::YTop, kRows - 1);
  PrimWr16(b, R::YBott, 0);
  // The last column, worked out from the row size: 4096 * 8 / 8 - 1 and 16384 * 8 / 32 - 1 both
  // give 4095.
  PrimWr16(b, R::RXMax, rowBytes * 8 / bpp - 1);
  PrimWr16(b, R::RYMax, kRows - 1);
  PrimWr16(b, R::RowBytes, rowBytes);
  PrimWr16(b, R::PackType, packType);
  PrimWr16(b, R::CmpSize, 8);
  PrimWr16(b, R::PixelType, pixelType);
  // Pixel type 16 is direct colour with three components; otherwise each pixel has one.
  PrimWr16(b, R::CmpCount, pixelType == 16 ? 3 : 1);
  return rec;
}

// The engine set-up and one raster file of kRows rows; kind 0: 8-bit
// PackBits rows, kind 1: 32-bit direct-colour rows, unpacked.
class Fixture {
 public:
  explicit Fixture(int kind) : dir_("rlbench") {
    AbortState.store(kAbortRunning);
    ok_ = ErrorFrame([] {
            RIPSpaceInit(-16384);  // 16 MB
            StreamInit();
            return 0;
          }) == 0;
    std::mt19937 rng(5);
    Bytes file;
    const int rowBytes = kind == 0 ? kWidth : kWidth * 4;
    for (int y = 0; y < kRows; ++y) {
      Bytes row = RowOf(y, rowBytes, rng);
      if (kind == 0)
        PutPacked(file, row);
      else
        file.insert(file.end(), row.begin(), row.end());
    }
    const std::string path = dir_ / "raster.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    ok_ = ok_ && f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // Closed even after a short write. The result counts as well, since buffered bytes may fail to
    // reach the disk only at this point.
    if (f) ok_ = std::fclose(f) == 0 && ok_;
    FileId id = 0;
    ok_ = ok_ && ErrorFrame([&] {
                   id = FileOpen(path.c_str(), 0, 0);
                   return 0;
                 }) == 0;
    // Every slot gets the same file, so the record finds its data whichever slot it refers to.
    for (auto &jf : JobRasterFiles) jf = {id, 0, 0};
    JobRasterDataLength = uint32_t(file.size());
    JobState.serverOut = JobState.primsInFile = 0;
    char *window = static_cast<char *>(RIPSpaceGet(4 << 20));
    int len = 4 << 20;
    RLInit(&window, &len, rowBytes);
    rec_ = kind == 0 ? MakeRecord(8, rowBytes, 0, 0) : MakeRecord(32, rowBytes, 1, 16);
  }
  ~Fixture() {
    // This body runs before dir_ is destroyed, so the raster file is closed before its folder goes
    // away.
    FileCloseAll();
    RIPSpaceFree();
    CleanupList(kCleanupClear, nullptr);
  }
  bool ok() const { return ok_; }
  uint8_t *rec() { return rec_.b; }

 private:
  testsupport::TempDir dir_;
  Record rec_;
  bool ok_ = false;
};

// Rows 0, step, 2*step ... of one set-up, one colour.
void ReadRows(benchmark::State &st, int kind, int step, int colours) {
  Fixture fx(kind);
  if (!fx.ok()) {
    st.SkipWithError("fixture");
    return;
  }
  uint8_t table[256];
  long bytes = 0;
  for (auto _ : st) {
    const int rc = ErrorFrame([&] {
      for (int c = 0; c < colours; ++c) {
        // Each colour is a full pass of its own, from row 0 again: direct colour reads the 256
        // rows three times.
        RLSetup(fx.rec(), c, table);
        for (int y = 0; y < kRows; y += step) {
          benchmark::DoNotOptimize(RLGetLine(fx.rec(), y));
          // Only fetched rows are counted; with step 2 that is 128 of the 256, so the rate is for
          // delivered bytes, not for file bytes passed over.
          bytes += RLLineLength();
        }
      }
      return 0;
    });
    if (rc != 0) {
      st.SkipWithError("read");
      return;
    }
  }
  st.SetBytesProcessed(bytes);
}

void BM_PackedRowsInOrder(benchmark::State &st) { ReadRows(st, 0, 1, 1); }
void BM_PackedRowsSkipping(benchmark::State &st) { ReadRows(st, 0, 2, 1); }
void BM_DirectColourRows(benchmark::State &st) { ReadRows(st, 1, 1, 3); }

// Discards the packed data, so the timing covers reading and packing without any output.
void Emit(const void *, int) {}

void BM_GetPack(benchmark::State &st) {
  Fixture fx(0);
  if (!fx.ok()) {
    st.SkipWithError("fixture");
    return;
  }
  long bytes = 0;
  for (auto _ : st) {
    const int rc = ErrorFrame([&] {
      bytes += RLGetPack(fx.rec(), 0, kRows - 1, Emit, 0);
      return 0;
    });
    if (rc != 0) {
      st.SkipWithError("pack");
      return;
    }
  }
  st.SetBytesProcessed(bytes);
}

BENCHMARK(BM_PackedRowsInOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedRowsSkipping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectColourRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
