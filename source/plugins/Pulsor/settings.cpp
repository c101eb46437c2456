// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/settings.h"

#include <limits.h>

int settingToInt(float value)
{
    // The comparisons are false for NaN, so NaN joins the out-of-range values.
    if (!(value > -2147483648.0f && value < 4294967296.0f)) return INT32_MIN;
    if (value < 2147483648.0f) return static_cast<int>(value);
    // 2^31 .. 2^32 - 1: the unsigned truncation read back as a signed int.
    return static_cast<int>(static_cast<int64_t>(value) - 4294967296LL);
}

int controlToInt(float value)
{
    if (value != value) return 0;
    if (value >= 2147483648.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

int clampSetting(int value, int lo, int hi)
{
    if (value <= lo - 1) return lo;
    if (value > hi) return hi;
    return value;
}

static bool isPowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

int frameSizeForRequest(int request, int vs)
{
    // The rounding of requests: each range between two powers of two goes up
    // to the upper one; small requests above the block length give 128.
    int size = request;
    if (vs < request && request <= 127) size = 128;
    else if (128 < request && request < 256) size = 256;
    else if (256 < request && request < 512) size = 512;
    else if (512 < request && request < 1024) size = 1024;
    else if (1024 < request && request < 2048) size = 2048;
    else if (2048 < request && request < 4096) size = 4096;
    else if (4096 < request && request < 8192) size = 8192;
    else if (request > kMaxRequestedFrame_samples) size = kMaxRequestedFrame_samples;
    if (isPowerOfTwo(size) && size >= kMinFrame_samples && size >= vs) return size;

    // What is still too small or not a power of two: the transform needs a
    // power of two, frame assembly a frame that holds a whole block, and the
    // band layout at least 32 bins.
    long need = vs;
    if (need < kMinFrame_samples) need = kMinFrame_samples;
    if (need < size) need = size;
    long rounded = kMinFrame_samples;
    while (rounded < need && rounded < (1L << 30)) rounded *= 2;
    return static_cast<int>(rounded);
}

int hopForRequest(int request, int vs, int frame_samples)
{
    if (request < vs) return vs;
    if (request > frame_samples) return frame_samples;
    return request;
}

int frameRateForHop(int hop_samples)
{
    // 10 / (hop / 128): 1280 / hop in double, truncated toward zero.
    if (hop_samples < 1) return 1;
    const int rate = static_cast<int>(10 / (hop_samples * 0.0078125));
    return rate < 1 ? 1 : rate;
}

int tempoWindowFromInput(float value, int numReson)
{
    int window = controlToInt(value);
    if (window > numReson - 1) window = numReson - 1;
    if (window < 1) window = 1;
    return window;
}

int windowTypeFromSetting(int value)
{
    int type = value;
    if (type > 6) type = 4;
    if (type < 0) type = 4;
    return type;
}
