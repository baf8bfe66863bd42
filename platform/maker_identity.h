// The fixed texts a recorder identifies itself with.  Both sides of the
// device protocol need them word for word -- the engine compares them at
// connect, the simulated recorder sends them -- so they live once, here,
// below both.
#pragma once

namespace platform {

// Bytes 0-12 of the maker's identification.
inline constexpr char kMakerName[] = "Kestrelvision";
// Bytes 37-73: the firmware notice.
inline constexpr char kFirmwareNotice[] = "Copyright Kestrelvision Imaging Corp.";
// The 154-byte banner of an interface that speaks the older printer protocol.
inline constexpr char kPrinterBanner[] =
    "KESTRELVISION LINE PRINTER INTERFACE, PROTOCOL LEVEL 2. (C) KESTRELVISION IMAGING CORP. "
    "THIS INTERFACE ACCEPTS PRINTER DATA ONLY; NO FILM COMMANDS HERE.\r\n";
static_assert(sizeof kMakerName - 1 == 13 && sizeof kFirmwareNotice - 1 == 37 && sizeof kPrinterBanner - 1 == 154);

}  // namespace platform
