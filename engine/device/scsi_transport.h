// The SCSI transport of the device channel: the channel's command blocks go
// to the recorder as SCSI commands, through the NT pass-through driver of the
// adapter ("\\.\SCSI<adapter>:") on the NT family or through ASPI on
// Windows 9x.  Busy devices, not-ready devices and failed requests are told
// apart by the SCSI status; with fast mode, data writes are paced by the
// free buffer the device reports.
#pragma once
#include "device/channel.h"

PortDescT *PortSelectScsi(PortDescT *d, uint16_t portId);
void ScsiOpen(ChannelT *ch, const PortDescT *d);

// Closes every cached pass-through handle, forgets the ASPI entry and closes
// its completion event (the process-exit handler).
void ScsiCloseAll();
