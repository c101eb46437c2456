// SPDX-License-Identifier: MIT
// libFuzzer target: one Pulsor instance, statically linked and driven through
// the host layer, with every setting, the world and the audio taken from the
// fuzz input (layout in unit_input.h). Its share is the banks of up to
// kLargeBank doubles, and each run is cut to about 3e6 resonator steps, so
// that an input takes milliseconds; larger banks are left to
// fuzz_pulsor_large (rejected here, so they do not enter the corpus).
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
    pulsor::fuzz::run_unit(in, 3e6);
    return 0;
}
