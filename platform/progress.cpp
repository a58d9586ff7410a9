/*
 * Passes each progress call to the one installed sink, and drops it while none is installed.
 */
#include "platform/progress.h"

namespace hm {

namespace {
ProgressSink* g_sink = nullptr;
}

// A sink must be taken out before it is destroyed, or g_sink would dangle.
ProgressSink* THERMO_SetSink(ProgressSink* sink) {
    ProgressSink* prev = g_sink;
    g_sink = sink;
    return prev;
}

void THERMO_Open(unsigned long, const std::string& text) {
    if (g_sink) g_sink->open(text);
}
void THERMO_SetRange(long low, long high) {
    if (g_sink) g_sink->setRange(low, high);
}
void THERMO_SetPos(long value) {
    if (g_sink) g_sink->setPos(value);
}
void THERMO_SetText(const std::string& text) {
    if (g_sink) g_sink->setText(text);
}
void THERMO_Close() {
    if (g_sink) g_sink->close();
}

}  // namespace hm
