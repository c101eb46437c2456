// SPDX-License-Identifier: MIT
// A band's power sum: its bins added one by one, in bin order, from 0.0 in
// double. The wide kernel gives the same bits with a shorter chain of
// dependent additions (see band_sum.cpp for why the result cannot differ).
#ifndef PLUGINS_PULSOR_BAND_SUM_H
#define PLUGINS_PULSOR_BAND_SUM_H

// ((0.0 + p[0]) + p[1]) + ... + p[count - 1], each float widened to double
// and each addition rounded in double; 0.0 when count <= 0.
double pulsor_band_sum(const float* power, int count);

// The ways pulsor_band_sum can run: one bin at a time, or sixteen bins per
// step on AVX-512 where the processor has it (taken at load).
// pulsor_band_sum_with runs the given one so that each can be tested on its
// own; it returns false, writing nothing, when this build or processor
// cannot run it.
enum class BandSumKernel { plain, avx512 };
bool pulsor_band_sum_with(BandSumKernel kernel, const float* power, int count, double* sum);

#endif  // PLUGINS_PULSOR_BAND_SUM_H
