// The preview output device (device id -2).  It takes the film recorder's
// frame description and turns the bands of each page into one of:
//  - a raw file ("-rawf name"): the frame scaled down (halved until it is at
//    most 800 pixels wide), rows top first, 3 bytes a pixel in the order
//    blue, green, red; a name ending in ".TGA" (any case) gets an 18-byte
//    Targa header first (uncompressed true colour, 24 bits, origin top left);
//  - host callbacks ("-rawf [full]"): one pass of all colours at full size;
//    the host gets kind 10 (width, height) when a page opens and answers a
//    handle, then per band kind 11 (red, green, blue plane of the band's top
//    line), kind 12 (line number of that line counted from the bottom,
//    stride (negative), lines) and kind 13, and kind 14 when the page closes.
#pragma once
#include <cstdint>

#include "core/output_device.h"

extern const OutputDeviceT PreviewDevice;
DescGetter PreviewParams(int deviceId);

// The "-rawf" value that asks for the full-size host callbacks.
inline constexpr char kPreviewFullName[] = "[full]";
// Previews wider than this are halved (width and height) until they fit.
inline constexpr int kPreviewMaxWidth = 800;
inline constexpr int kTargaHeaderSize = 18;

// The scaled size of a width x height frame.
void PreviewScaledSize(int width, int height, int *scaledWidth, int *scaledHeight);
