// The trace device: an output device that prints every call with its
// arguments to the debug console and touches no hardware ("-p").
#pragma once
#include "core/output_device.h"

extern const OutputDeviceT TraceDevice;
