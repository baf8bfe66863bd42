// Helpers of the image sources tests: a temporary folder per test, the
// reference tools (ImageMagick, Pillow) run without a shell, and builders of
// BKL job files and compressed raster blocks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gsource.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Throws std::runtime_error when the file cannot be read.
Bytes ReadFileOrThrow(const std::string &path);

// Runs a program by absolute path with its arguments; its standard output
// goes to *out when given.  Answers the exit status (-1 when it could not run).
int Run(const std::vector<std::string> &argv, Bytes *out = nullptr, std::string *err = nullptr);
// /usr/bin/convert with the arguments; throws std::runtime_error on failure.
void Convert(const std::vector<std::string> &args);
// /usr/bin/python3 (which has Pillow) running the script with the arguments;
// throws std::runtime_error on failure; answers its standard output.
Bytes Python(const std::string &script, const std::vector<std::string> &args = {});

// An image as the tools see it: width, height and RGB bytes, rows top-down.
struct Image {
  int width = 0;
  int height = 0;
  Bytes rgb;
};
// Pillow's decode of a file (its merged image for layered files), as RGB.
Image PillowDecode(const std::string &path);
// ImageMagick's decode of a file, as 8-bit RGB.
Image MagickDecode(const std::string &path);

// Everything a source delivers for its whole output, as RGB rows (the source's
// blue, green, red bytes turned round), using rectangles of `band` rows.
Image Deliver(CGSource &src, int band = 0);
Image DeliverRect(CGSource &src, CRect rect);

// Writes big-endian 32-bit words.
void PutBE32(Bytes &b, size_t at, uint32_t v);
void AppendBE32(Bytes &b, uint32_t v);

// A 128-byte job header (version 0x101, platform 2, film recorder, resolution
// code 1) with the given content kind, calibration length, raster length and
// block length.
Bytes JobHeader(uint32_t kind, uint32_t calibration, int32_t raster, uint32_t block);
// A raster job: header, `calibration` bytes of record, the 32-byte raster
// record naming raster source `rav`, then the raster data.
Bytes RasterJob(uint32_t rav, const Bytes &raster, uint32_t calibration = 0);

// Targa run-length packets of one or more rows of 3-byte pixels (as given):
// runs of equal pixels become run packets, the rest literal packets; with
// `across`, packets run on over row ends.
Bytes TargaRLE(const Bytes &pixels, int width, int height, bool across);
// The compressed raster block: "KNZP", version, compression, width, height,
// then the zlib-compressed packet data.
Bytes CompressedBlock(int width, int height, const Bytes &packets, uint32_t version = 1, uint32_t compression = 3);

}  // namespace testsupport
