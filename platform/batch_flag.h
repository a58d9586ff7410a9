// Whether a batch is running: while it does, errors ask "Cancel Batch?" and
// images keep no undo copy. Set by the batch facility around its run.
#pragma once

namespace hm {

bool ERR_BatchRunning();
void ERR_SetBatchRunning(bool running);

}  // namespace hm
