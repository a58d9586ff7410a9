/*
 * Counts batch runs in a 16-bit number that wraps to 0 after 65535, and drops an old cancel before
 * flagging each run.
 */
#include "tasks/batch_state.h"

#include <cstdint>

#include "platform/errors.h"

namespace hm {

namespace {
std::uint16_t g_runs = 0;
}

int BAT_GetRunsCount() { return g_runs; }

void BAT_BeginRun() {
    ++g_runs;
    ERR_ClearBatchCancel();
    ERR_SetBatchRunning(true);
}

void BAT_EndRun() { ERR_SetBatchRunning(false); }

bool BAT_IsRunning() { return ERR_BatchRunning(); }

}  // namespace hm
