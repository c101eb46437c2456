// SPDX-License-Identifier: MIT
// The shared test library: signal generators, a double-precision DFT, and
// helpers that tests in several folders need.
