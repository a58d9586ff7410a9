// The thermometer: progress of a long operation (a color reduction, a
// conversion, a batch step). Workers call the THERMO_ operations; whoever
// shows progress (the thermometer window, a bar on the terminal, nothing)
// installs a ProgressSink.
#pragma once

#include <string>

namespace hm {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void open(const std::string& /*text*/) {}
    virtual void setRange(long /*low*/, long /*high*/) {}
    virtual void setPos(long /*value*/) {}
    virtual void setText(const std::string& /*text*/) {}
    virtual void close() {}
};

// Installs `sink` (not owned; nullptr: progress is not shown) and returns the previous one.
ProgressSink* THERMO_SetSink(ProgressSink* sink);

// `owner` is the window that owns the thermometer (0 in the command line).
void THERMO_Open(unsigned long owner, const std::string& text);
void THERMO_SetRange(long low, long high);
void THERMO_SetPos(long value);
void THERMO_SetText(const std::string& text);
void THERMO_Close();

}  // namespace hm
