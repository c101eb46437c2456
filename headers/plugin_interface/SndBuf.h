/* SPDX-License-Identifier: MIT */
/* A host sound buffer: interleaved 32-bit float frames owned by the host. */
#ifndef PLUGIN_INTERFACE_SNDBUF_H
#define PLUGIN_INTERFACE_SNDBUF_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SndBuf {
    float* data;  /* frames * channels samples, or null when the buffer holds none */
    int frames;   /* number of frames; 0 when data is null */
    int channels; /* samples per frame; 0 when data is null */
    int samples;  /* frames * channels: how many floats a unit may write at data */
} SndBuf;

#ifdef __cplusplus
}
#endif

#endif /* PLUGIN_INTERFACE_SNDBUF_H */
