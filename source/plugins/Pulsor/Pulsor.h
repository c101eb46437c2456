// SPDX-License-Identifier: MIT
// The Pulsor unit record, its resonator record, and the unit's functions.
#ifndef PLUGINS_PULSOR_PULSOR_H
#define PLUGINS_PULSOR_PULSOR_H

#include <stdint.h>

#include "plugin_interface/InterfaceTable.h"
#include "plugin_interface/PluginExport.h"
#include "plugin_interface/Unit.h"

// The host's interface table, kept by load(); null before it runs.
extern InterfaceTable* ft;

// One comb-filter resonator. For one resonator index every band carries the
// same tempo, alpha, delay and norm; each band has its own ring and energy.
struct CombFilter {
    double tempo;    // BPM
    double alpha;    // feedback gain of one trip round the ring, 0..1
    int delay;       // ring length in frames, >= 1
    double* output;  // calloc, delay doubles: the ring of past outputs
    int curInd;      // write position in the ring, 0..delay-1
    double energy;   // energy at the last decision frame, divided by norm
    double norm;     // divisor of the energy measure
};

struct Pulsor : public Unit {
    int minTempo;         // BPM, 20..300: slowest tempo of the grid
    int maxTempo;         // BPM, 20..300, >= minTempo: the grid stops short of it
    int numReson;         // resonators per band in use, 1..tmpNumReson
    int halfTime;         // ms, 1000..20000: half-life of every resonator's echo
    double* curInput;     // calloc, numBarkBands doubles: band levels of this frame, dB
    double* curRecti;     // calloc, numBarkBands doubles: onset values, dB
    double* oldInput;     // calloc, numBarkBands doubles: band levels of the previous frame, dB
    double* filtEstim;    // calloc, tmpNumReson doubles: the tempo curve
    int frameRate;        // frames from one tempo decision to the next
    int frameCpt;         // frames since the last decision
    CombFilter** comb;    // fRTAlloc, numBarkBands pointers, each to tmpNumReson records
    int tempoIndex;       // best tempo counted from tempoInd1
    double strength;      // strength of the latest tempo decision
    int indexPhase;       // frames left until the next predicted beat
    double thresh;        // strength a decision must exceed to emit a pulse
    double phaselock;     // fraction of the tempo's period that the phase search scans
    double tempolock;     // below 1.0 the tempo search follows the current tempo
    int tempoInd1;        // first resonator index of the tempo window
    int tempoInd2;        // last resonator index of the tempo window, inclusive
    int tempoWindow;      // half-width of the tempo window, resonator indices, >= 1
    int absTempoIndex;    // resonator index of the current tempo
    int jump;             // samples between frame starts (copy of x_hop)
    float x_Fs;           // Hz
    int x_overlap;        // samples each frame shares with the next
    int x_hop;            // samples between frame starts
    int x_window;         // analysis window type, 0..6 (0: none)
    char x_winName[32];   // unused
    int x_delay;          // unused
    int x_counter;        // unused
    float* Buf1;          // fRTAlloc, BufSize floats: the frame being filled
    float* Buf2;          // fRTAlloc, BufSize floats: the next frame, holding the overlap
    float* BufFFT;        // fRTAlloc, FFTSize floats: the frame, then its power spectrum
    float* WindFFT;       // fRTAlloc, BufSize floats: the analysis window
    float* memFFT;        // fRTAlloc, 8 * FFTSize floats: transform scratch (twiddle tables)
    int BufSize;          // samples per frame
    int FFTSize;          // transform length, equal to BufSize
    uint32_t x_FFTSizeOver2;  // unused
    int BufWritePos;      // samples already in Buf1
    float* BufBark;       // unused
    int* BufSizeBark;     // fRTAlloc, numBarkBands ints: power bins per band, lowest first
    int numBarkBands;     // bands
    float* myList;        // host sound-buffer storage for the tempo curve, or null; not owned
    int myListSize;       // floats that may be written at myList
    int makebeat;         // 1 when this block must carry a beat pulse
    double* energyShadow;  // calloc: the delay lines again, interleaved for the energy (energy_shadow.h); or null
    double** energyLanes;  // calloc, numBarkBands * numReson pointers into energyShadow; or null
    struct EnergyShadowLag* energyLag;  // calloc with the copy: how far it lags behind the rings; or null
};

// Entry point and the functions handed to the host, under plain C names.
PLUGIN_EXPORT void load(InterfaceTable* inTable);
PLUGIN_EXPORT void Pulsor_Ctor(Pulsor* x);
PLUGIN_EXPORT void Pulsor_Dtor(Pulsor* x);
PLUGIN_EXPORT void Pulsor_next(Pulsor* unit, int wrongNumSamples);

// Block path (audio thread: no allocation, no locks).
void pulsor_perform(float* in, Pulsor* x, int n);
void pulsor_tick(Pulsor* x);
void pulsor_tick_windowed(Pulsor* x);  // pulsor_tick on a frame already weighted by the window

// Stages of pulsor_tick, in the order it runs them.
void pulsor_spectrum(Pulsor* x);                // window, FFT, band levels, onsets
void pulsor_resonators(Pulsor* x, int decision);  // comb update; energies on decision frames
void pulsor_tempo(Pulsor* x);                   // tempo window, band average, linReg, publish
void pulsor_phase(Pulsor* x);                   // phase search in the chosen delay lines
void pulsor_beat(Pulsor* x);                    // counters, beat event, pulse request

int linReg(Pulsor* unit, double* vector, int numPoints);
double filtEnergy(const double* buf, int bufSize);

#endif  // PLUGINS_PULSOR_PULSOR_H
