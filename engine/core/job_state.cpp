/*
 * Gives the running job's shared state its one zero-initialised storage.
 */
#include "core/job_state.h"

JobStateT JobState;
JobRasterFileT JobRasterFiles[3];
uint32_t JobRasterDataLength = 0;
