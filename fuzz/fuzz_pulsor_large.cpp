// SPDX-License-Identifier: MIT
// libFuzzer target: the large configurations that fuzz_pulsor leaves out,
// banks above kLargeBank doubles (one-sample hops at high rates, 25 bands,
// 300 resonators down to 20 BPM: up to hundreds of millions of doubles). The
// bank is built and torn down in full, which alone takes a second or more
// under the sanitizers; the run is cut to about 3e7 resonator steps. Same
// input layout as fuzz_pulsor (unit_input.h).
#include <cstddef>
#include <cstdint>

#include "unit_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pulsor::fuzz::silence_unit_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const pulsor::fuzz::UnitInput in = pulsor::fuzz::parse_unit_input(data, size);
    if (pulsor::fuzz::bank_bound(in) <= pulsor::fuzz::kLargeBank) return -1;
    pulsor::fuzz::run_unit(in, 3e7);
    return 0;
}
