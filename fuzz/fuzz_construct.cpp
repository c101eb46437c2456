// SPDX-License-Identifier: MIT
// libFuzzer target: construction and teardown only, no block runs, from the
// same input layout as fuzz_pulsor (unit_input.h; the audio and the later
// controls are unused). Every setting conversion, limit, band layout, bank
// grid, sound-buffer binding and failure path of the constructor, quickly.
// Banks above kLargeBank doubles are fuzz_pulsor_large's.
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
    if (pulsor::fuzz::bank_bound(in) > pulsor::fuzz::kLargeBank) return -1;
    pulsor::fuzz::run_unit(in, 0.0);
    return 0;
}
