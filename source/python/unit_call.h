// SPDX-License-Identifier: MIT
// Every call into a unit from the Python module runs inside a UnitCall. The
// unit prints its configuration report when it is built and two lines per
// beat event while it runs; a UnitCall keeps those lines off the
// interpreter's standard output by pointing file descriptor 1 at a pipe
// while any call is in progress. The descriptor is shared by the whole
// process, so the calls of every tracker share one capture: the first call
// to start opens it, the last to end closes it.
//
// Trackers run their blocks at the same time on any threads (the bundle's
// transform cache is safe on any number of threads). Builds take turns, so
// that the report lines printed during a build are that unit's. Lines that
// are neither the unit's beat lines nor a build's report come from other
// code: they are written to the real standard output when the last call ends.
//
// A run of the tool's own tracking functions (the offline mode) captures
// standard output itself and reads every line printed meanwhile as its
// unit's: it runs as an exclusive call, alone.
#ifndef PYTHON_UNIT_CALL_H
#define PYTHON_UNIT_CALL_H

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace pulsor::python {

class UnitCall {
public:
    // A call that runs blocks of units or destroys them.
    UnitCall();
    // A call that builds one unit running blocks of `block_length` samples.
    static UnitCall build(int block_length) { return UnitCall(block_length); }
    // A call that does its own capture, while no other call runs.
    static UnitCall exclusive() { return UnitCall(kExclusive); }
    ~UnitCall();
    UnitCall(const UnitCall&) = delete;
    UnitCall& operator=(const UnitCall&) = delete;

    bool ok() const { return ok_; }
    // Moves what was printed so far out of the pipe, so that it never fills.
    // A build call returns its unit's report lines; a run call nothing.
    std::vector<std::string> lines();

private:
    static constexpr int kExclusive = -1;
    explicit UnitCall(int build_block_length);
    std::shared_lock<std::shared_mutex> shared_;     // held by every call but an exclusive one
    std::unique_lock<std::shared_mutex> exclusive_;  // held by an exclusive call only
    std::unique_lock<std::mutex> build_turn_;        // held by build calls only
    int build_block_length_ = 0;                     // 0: a run call, kExclusive: an exclusive one
    bool ok_ = false;
};

}  // namespace pulsor::python

#endif  // PYTHON_UNIT_CALL_H
