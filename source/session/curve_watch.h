// SPDX-License-Identifier: MIT
// Whether the unit's next block can publish a tempo curve. The unit writes
// its curve buffer only in its tempo stage, which runs on the frame that
// finds its frame count at the decision interval. While the unit completes
// at most one frame per block (its hop is at least the block), that count,
// read before a block, says whether the block can decide; with a shorter
// hop several frames fall in one block and every block may.
//
// A front end that looks for a changed curve after each block compares it
// only when may_publish() said the block could write it: the comparison of
// the whole curve is the cost this spares, the rest of the time.
#ifndef SESSION_CURVE_WATCH_H
#define SESSION_CURVE_WATCH_H

#include "host/host.h"

namespace pulsor::session {

class CurveWatch {
public:
    // For the unit of `instance`, run in blocks of `block_length` samples.
    CurveWatch(host::Instance& instance, int block_length);

    // Before a block: false when the block cannot write the curve buffer.
    // The tick decides when its frame count equals the decision interval,
    // before anything else runs; nothing changes the count between blocks.
    bool may_publish() const { return every_block_ || *count_ == *interval_; }

private:
    const int* count_;     // the record's frames since the last decision
    const int* interval_;  // the record's frames between decisions
    bool every_block_ = true;
};

}  // namespace pulsor::session

#endif  // SESSION_CURVE_WATCH_H
