// The HPGL instruction reader: two-letter mnemonics, the instruction table,
// the initial and default states, the coordinate-system instructions (IP,
// SC, IW, RO), the page instructions, and the run of one plot.
#pragma once
#include <cstdint>

#include "graphics/hpgl_channel.h"

// Reads the next mnemonic; answers its entry in the instruction table.
int HPReadMnemonic();
const char *HPMnemonicName(int entry);
inline constexpr int kHPInstructionCount = 96;

void HPInitialState();
void HPDefaults();    // DF
void HPInitialise();  // IN
// Runs the instruction loop on the input function until the end of input.
void HPInstructionLoop(int (*input)());

// The plot's start: the model (1 7371 ... 6 7550, other 7475), the state
// and the pen table from the job's pen block ("-pens").
void HPPlotStart(int modelSetting, const uint8_t *penBlock, int penBlockSize);
// At the end of input: the last page out with the copies.
void HPPlotEnd(int copies);

// One plot: the channel over the source, the model (1 7371 ... 6 7550, other
// 7475), the pen block of the job ("-pens"), the instruction loop until the
// end of input, and the last page out with the copies.  Answers the number of
// pages put out.
int HPPlotRun(HPRawReadFn source, int modelSetting, const uint8_t *penBlock, int penBlockSize, int copies);
