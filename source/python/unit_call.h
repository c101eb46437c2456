// SPDX-License-Identifier: MIT
// Every call into a unit from the Python module runs inside one UnitCall: it
// holds the module-wide lock, because the unit's transform cache is shared by
// all instances of the process, and captures the console lines the unit
// prints (its configuration report and the two lines of every beat event),
// which would otherwise land on the interpreter's standard output.
//
// Standard output is a process-wide file descriptor. Lines that other code
// writes to it while a call is in progress are not the unit's: they are
// passed on to the real standard output when the call ends.
#ifndef PYTHON_UNIT_CALL_H
#define PYTHON_UNIT_CALL_H

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_capture.h"

namespace pulsor::python {

// The lock every unit call holds; short reads of a unit's published state
// take it without a capture.
std::mutex& unit_mutex();

class UnitCall {
public:
    // construction: the call builds a unit, so every line printed is the unit's
    // report. Otherwise only beat-event lines are taken as the unit's.
    explicit UnitCall(bool construction = false);
    ~UnitCall();
    UnitCall(const UnitCall&) = delete;
    UnitCall& operator=(const UnitCall&) = delete;

    bool ok() const { return capture_ && capture_->ok(); }
    // The unit's lines printed since the last call.
    std::vector<std::string> lines();

private:
    std::unique_lock<std::mutex> lock_;
    std::optional<cli::ConsoleCapture> capture_;
    bool construction_;
    std::vector<std::string> foreign_;  // other code's lines, passed on at the end
};

}  // namespace pulsor::python

#endif  // PYTHON_UNIT_CALL_H
