// SPDX-License-Identifier: MIT
#include "session/curve_watch.h"

#include "plugins/Pulsor/Pulsor.h"

namespace pulsor::session {

CurveWatch::CurveWatch(host::Instance& instance, int block_length)
    : unit_(*static_cast<const Pulsor*>(instance.unit())),
      every_block_(unit_.x_hop < block_length || block_length < 1) {}

bool CurveWatch::may_publish() const {
    // The tick decides when its frame count equals the decision interval
    // before anything else runs; nothing changes the count between blocks.
    return every_block_ || unit_.frameCpt == unit_.frameRate;
}

}  // namespace pulsor::session
