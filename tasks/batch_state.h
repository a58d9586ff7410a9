// What other parts of the program may ask of the batch facility while the
// program runs: whether a batch is running (the error reporter keeps that
// flag), and how many runs have been started.
#pragma once

namespace hm {

// Runs started since the program started (16-bit, as the add-on interface reads it).
int BAT_GetRunsCount();
// A run starts: the runs count goes up by one and the batch-running flag is set.
void BAT_BeginRun();
// The run ends: the batch-running flag is cleared.
void BAT_EndRun();
bool BAT_IsRunning();

}  // namespace hm
