// SPDX-License-Identifier: MIT
// What the processor runs, for the command's kernels that are chosen at run
// time (the build itself stays baseline x86-64).
#ifndef CLI_CPU_FEATURES_H
#define CLI_CPU_FEATURES_H

#if defined(__x86_64__) || defined(__i386__)
namespace pulsor::cli {

inline bool runs_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

inline bool runs_avx512f() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

inline bool runs_avx512bw() { return runs_avx512f() && __builtin_cpu_supports("avx512bw"); }

}  // namespace pulsor::cli
#endif

#endif  // CLI_CPU_FEATURES_H
