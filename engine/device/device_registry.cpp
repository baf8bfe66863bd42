/*
 * Looks up output devices by id in a table that ends at id 0, so an id of 0 finds no row;
 * DeviceParamsGet uses that lookup to install the job's description getter.
 */
#include "device/device_registry.h"

#include "core/engine_error.h"
#include "core/job_params.h"
#include "device/film_recorder.h"
#include "device/preview_device.h"

const DeviceRegistryRow DeviceRegistry[] = {
    {-1, &FilmRecorderDevice, FilmRecorderParams},
    {-2, &PreviewDevice, PreviewParams},
    {0, nullptr, nullptr},
};

const DeviceRegistryRow *DeviceRegistryFind(int id) {
  for (const DeviceRegistryRow *r = DeviceRegistry; r->id != 0; ++r)
    if (r->id == id) return r;
  return nullptr;
}

void DeviceParamsGet() {
  const DeviceRegistryRow *row = DeviceRegistryFind(JobParams.PrtrN);
  if (!row) EngineRaise(kErrNoDevice);
  CurrentDescGetter = row->params(JobParams.PrtrN);
}
