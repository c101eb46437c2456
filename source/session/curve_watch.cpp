// SPDX-License-Identifier: MIT
#include "session/curve_watch.h"

#include "plugins/Pulsor/Pulsor.h"

namespace pulsor::session {

// Keeps pointers into the unit's record, so may_publish reads live counts and the unit must
// outlive this object.
CurveWatch::CurveWatch(host::Instance& instance, int block_length) {
    const Pulsor& unit = *static_cast<const Pulsor*>(instance.unit());
    count_ = &unit.frameCpt;
    interval_ = &unit.frameRate;
    // Hop 32 with block 64 gives true; equal lengths give false.
    every_block_ = unit.x_hop < block_length || block_length < 1;
}

}  // namespace pulsor::session
