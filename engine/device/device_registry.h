// The output devices a job may pick by its device id, and the description
// getter of the job's device (DeviceParamsGet).  The job driver selects the
// device; the exposure roads read its description.
#pragma once
#include "core/output_device.h"

struct DeviceRegistryRow {
  int id;
  const OutputDeviceT *device;
  DeviceParamsProc params;
};
extern const DeviceRegistryRow DeviceRegistry[];  // ended by id 0

// The registry row of a device id; null when there is none.
const DeviceRegistryRow *DeviceRegistryFind(int id);

// Sets CurrentDescGetter from the row of the job's device id (JobParams.PrtrN);
// an id without a row ends the job with kErrNoDevice.
void DeviceParamsGet();
