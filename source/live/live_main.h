// SPDX-License-Identifier: MIT
// `pulsor live`: the beat tracker as a JACK client.
#ifndef LIVE_LIVE_MAIN_H
#define LIVE_LIVE_MAIN_H

namespace pulsor::live {

// Runs `pulsor live ...` (argv[1] is "live") and returns the exit status.
int live_main(int argc, char** argv);

}  // namespace pulsor::live

#endif  // LIVE_LIVE_MAIN_H
