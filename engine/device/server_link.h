// The server link: with "-bklout" the recorder's interface rasterizes the
// page itself (the recorder server).  The engine hands it the job header, the
// calibration record and the primitives, then serves the server's requests
// for the raster images the page refers to, band by band and pass by pass,
// and waits until the server has exposed the copies.
//
// The conversation, on a channel under the server service (Control1 2):
// command 249 with a job phase -- 100 job start, 1 header and data follow,
// 2 send the raster-request table, 3 raster data for one copy, 4 status poll
// -- and the server's answers: query 80 status (0 working, negative an error,
// 100 or more exposing), query 81 the progress word (bits 29-16 copies done,
// bits 12-0 the server's message number; at phase 2 the table's size), query
// 83 the table, query 93 the server's version text, query 96 the interface
// kind (1 Corvad II/IV, 0 RISC Corvad).
//
// The raster-request table, big-endian as the server sends it:
//
//   offset size
//   0      2    kind: 1 request records follow; 2 send the job's raw raster
//               data whole (no records are read)
//   2      2    band height in lines (signed, above 0)
//   4      2    top line of the first band (signed)
//   6      2    lowest line (signed)
//   8      4    byte threshold of the first pass
//   12     3    reserved
//   15     1    pass count, 0-4
//   16     4    pass colours, one signed byte a pass: 1 red plane, 2 green,
//               3 blue, -1 or -2 all three planes in one pass, any other green
//   20     60   request records, each:
//                 0  50  the raster's Mac raster record (kind 51): bytes 0-1
//                        single bytes, then its 16-bit fields
//                 50 1   plane mask: bit p set = plane p is not sent
//                 51 1   1 a request; 0 the end of the table
//                 52 4   band list (the engine keeps here where the record's
//                        band entries lie: 1 + their offset in the lists)
//                 56 4   reserved
//
// A band entry (engine memory, three 16-bit words, one per band of a record)
// keeps the record's current row offset and last-row value for the first
// source row of that band, so that each band's rows are read from where they
// start; all three 0 when the band holds none of the raster.
//
// Everything in the table is outside input: its kind, band height and pass
// count are checked, every request must be a raster record of a file of the
// job, its row offset must lie within that file's raster data, and the row
// positions it carries are the engine's own, never the server's.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/output_device.h"
#include "device/channel.h"
#include "graphics/raster_lines.h"

extern const OutputDeviceT ServerDevice;

// The expected server software and the version test: the server's text is
// the expected one unless it is shorter, differs in its first 10 characters,
// or its last two digits are lower than the expected text's.
inline constexpr char kServerExpectedVersion[] = "BKL     01.16";
bool ServerVersionEqual(const char *serverText);

// Where the job's primitives are, as the job driver tells the link before the
// page goes out: in memory (primFile 0; the page-out call hands them over), or
// left in the BKL file at primOffset with the header's byte sum and size.
struct ServerJobT {
  uint32_t doLang;      // content kind in the low byte
  uint32_t rasterSize;  // bytes of the job's raster data
  FileId primFile;
  long primOffset;
  uint32_t primCheck, primSize;
};
void ServerJobSet(const ServerJobT &job);

// The parsed head of the raster-request table.
struct ServerTableHeadT {
  int kind;
  int bandHeight, top, lowest;
  uint32_t threshold;
  int passCount;
  int8_t passColours[4];
};

// The link's state (public for tests).
struct ServerStateT {
  ChannelT chan;
  CleanupNodeT node;  // while connected: releases the channel when the job unwinds
  bool connected;
  char version[130];  // the server's version text: at most 129 bytes and its end
  StatusProc status;
  // The raster-request table in the work window.
  uint8_t *table;
  int tableSize;
  uint8_t *lists;  // the records' band entries; a record's band list field is 1 + its entries' offset here
  ServerTableHeadT head;
  bool allRaw;
  // The chunk buffer of the raster data sink.
  uint8_t *chunk;
  int chunkSize, chunkFill;
  uint32_t nextPoll;
  int pageCopiesDone;  // the page's count, also updated by the polls while rasters go out
};
extern ServerStateT ServerState;

// The one-second wait between status polls while the server exposes; tests
// replace it (null restores the clock's).
void ServerSetWait(void (*wait)());

// Connects on the job's port descriptor (0x8006), checks the banner: the
// maker's server ("Kestrelvision KFR/R", else 0x8032) with firmware 04.11 or
// later (else 0xC047).
void ServerConnect();
// Closes the channel when connected (0x8006 when the close failed).
void ServerDisconnect();

// The server's version text (query 93), ended behind the bytes read.
const char *ServerVersion();

// Starts the server's job: service, interface kind, version (and download on
// the card or link), the header, the calibration record in file order and the
// primitives (from memory, or from the BKL file the job set).
void ServerStartJob(int copies, int resolution, const uint32_t options[22], int screenDisplay, const uint8_t *prims,
                    int primsUsed);

// Phase 2: reads the table into buffer; its size.  8 when it does not fit,
// 7568 when the server sends another size than it announced.
int ServerRasterRequests(uint8_t *buffer, int space);
// Checks and converts the table in place and lays the records' band lists
// out from `lists`, below limit; the bytes of band lists used, or -1 for a
// table that cannot be served.  The raster-line buffers must be in place
// (RLInit) for the widest raster the table asks for.
int ServerParseRequests(uint8_t *table, int size, uint8_t *lists, const uint8_t *limit);

// Phase 3 with the chunk buffer at buffer: the progress word (non-zero: the
// server wants the copy's raster data).
int32_t ServerRasterBegin(uint8_t *buffer, int space);
void ServerRasterWrite(const void *bytes, int n);
void ServerRasterFlush();
// Sends the rasters the table asks for through write, flushing after each band.
void ServerSendRasters(RLEmitFn write, void (*flush)());

// Phase 4: the server's status; copies done taken from the progress word.
int32_t ServerPollStatus(int *copiesDone);
// Waits until the server has finished the copy under way.
void ServerWaitCopies(int copies, int *copiesDone);

// The page, called by the job driver's page output in place of the local
// exposure; work is the window behind the primitives.  What the window holds
// behind the chunk buffer (up to kServerReadBlock bytes) is lent to the input
// stream while the copies go out, so that the raster file is read in blocks
// rather than row by row.
inline constexpr int kServerReadBlock = 1 << 20;
int ServerPageOut(int screenDisplay, int resolution, int copies, ProgressProc progress, StatusProc status,
                  uint8_t *prims, int primsUsed, uint8_t *work, int workSize);
