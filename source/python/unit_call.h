// SPDX-License-Identifier: MIT
// Every call into a unit from the Python module runs inside a UnitCall. The
// unit prints its configuration report when it is built and two lines per
// beat event while it runs; a UnitCall keeps those lines off the process's
// standard output with a capture of the calling thread's prints
// (cli/console_capture.h), the thread the unit runs on. Calls on other
// threads have captures of their own, so trackers build and run their
// blocks at the same time on any threads (the bundle's transform cache is
// safe on any number of threads), each build reading its own unit's report,
// and what other C code prints on other threads goes on to the real
// standard output as it is printed. Python's own output does not go through
// the C library's stream.
//
// The tool's own tracking functions (the offline mode) capture their
// thread's prints themselves and need no UnitCall.
#ifndef PYTHON_UNIT_CALL_H
#define PYTHON_UNIT_CALL_H

#include <string>
#include <vector>

#include "cli/console_capture.h"

namespace pulsor::python {

class UnitCall {
public:
    // A call that runs blocks of units or destroys them.
    UnitCall() : UnitCall(0) {}
    // A call that builds one unit running blocks of `block_length` samples.
    static UnitCall build(int block_length) { return UnitCall(block_length); }
    ~UnitCall();
    UnitCall(const UnitCall&) = delete;
    UnitCall& operator=(const UnitCall&) = delete;

    bool ok() const { return capture_.ok(); }
    // Takes what was printed so far out of the capture.
    // A build call returns its unit's report lines; a run call nothing.
    std::vector<std::string> lines();

private:
    explicit UnitCall(int build_block_length) : build_block_length_(build_block_length) {}
    void sort(std::vector<std::string> printed);
    cli::ConsoleCapture capture_;
    int build_block_length_ = 0;       // 0: a run call
    std::vector<std::string> report_;  // a build's report lines not yet taken
    std::vector<std::string> other_;   // the unit's other lines, passed on at the end
};

}  // namespace pulsor::python

#endif  // PYTHON_UNIT_CALL_H
