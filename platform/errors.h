// The error reporter: every failure the user sees is one string-table message,
// formatted with typed arguments (a user's text is only ever an argument,
// never a template), shown through the UI service. Only the edges that know
// the file and the user (the load/save dispatcher, the shell, the command
// line) report; the message numbers and texts are in platform/message.h.
#pragma once

#include <string>
#include <vector>

#include "platform/batch_flag.h"
#include "platform/message.h"
#include "platform/result.h"

namespace hm {

// Shows message `id` as an error (type 2) or a warning (type 3). While a batch
// runs, an error asks "Cancel Batch?" and Yes sets the batch-cancel flag.
void ERR_ReportArgs(int type, MessageId id, const std::vector<MsgArg>& args);

template <class... A>
void ERR_Report(int type, MessageId id, A&&... args) {
    ERR_ReportArgs(type, id, std::vector<MsgArg>{MsgArg(std::forward<A>(args))...});
}

// Shows each message (errors and warnings through the reporter, notes in a
// box of their own).
void ERR_ReportMessage(const Message& m);

// The value of `r`, or T() after reporting why there is none (for edges that
// run a function of the core and show its failure at once).
template <class T>
T ERR_TakeOrReport(Result<T> r) {
    if (r) return r.take();
    if (r.error() != 0) ERR_ReportArgs(kErrError, r.error(), r.failure().args);
    return T();
}

// The batch-cancel flag, and whether a batch is running (errors then ask).
int ERR_GetBatchCancel();
void ERR_SetBatchCancel(int value);
void ERR_ClearBatchCancel();

// Shows the low-memory warning (the one box outside the reporter).
void ERR_LowMemoryWarning();

// Deletes a file by name; writers call it after a failed write.
bool FILE_Delete(const std::string& path);

}  // namespace hm
