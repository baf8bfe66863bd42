/*
 * Holds the current job's device selection, which starts out empty.
 */
#include "core/output_device.h"

const OutputDeviceT *CurrentDevice = nullptr;
DescGetter CurrentDescGetter = nullptr;
int16_t NativeDevice = 0;
