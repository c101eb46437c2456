// SPDX-License-Identifier: MIT
// aubio's real-time tempo tracker, driven hop by hop.
#include <aubio/aubio.h>

#include <algorithm>

#include "peers.h"

namespace pulsor::bench {

TrackResult aubio_track(const float* audio, std::size_t num_samples, unsigned hop, unsigned rate_hz,
                        std::vector<double>* beat_times)
{
    TrackResult result;
    aubio_tempo_t* tempo = new_aubio_tempo("default", 1024, hop, rate_hz);
    fvec_t* in = new_fvec(hop);
    fvec_t* out = new_fvec(1);
    // The last partial hop is dropped: a real-time host only ever delivers
    // whole blocks.
    for (std::size_t pos = 0; pos + hop <= num_samples; pos += hop) {
        std::copy(audio + pos, audio + pos + hop, in->data);
        aubio_tempo_do(tempo, in, out);
        if (out->data[0] != 0.0f) {
            ++result.beats;
            if (beat_times != nullptr) {
                beat_times->push_back(static_cast<double>(aubio_tempo_get_last_s(tempo)));
            }
        }
    }
    result.bpm = aubio_tempo_get_bpm(tempo);
    del_fvec(out);
    del_fvec(in);
    del_aubio_tempo(tempo);
    return result;
}

}  // namespace pulsor::bench
