// SPDX-License-Identifier: MIT
// The embeddable host layer: loads a bundle, keeps the unit types it
// registers, owns a world with its sound buffers and a counting real-time
// allocator, and creates, runs and destroys unit instances. Tests, the
// command-line tool and the adapters drive units only through this API.
//
// Threads: one Host and everything made from it are used from one thread at a
// time, as a real host calls its units.
//
// Lifetime: the Host owns the bundle handles, the world, the sound buffers and
// the allocator. Every Instance must be destroyed before its Host: the unit's
// code lives in the bundle the Host keeps open, and its destructor frees into
// the Host's allocator. A Host destroyed with live instances says so on stderr
// and leaves its bundles mapped.
//
// Every Host hands bundles the same process-wide InterfaceTable, so the table
// a bundle keeps from `load` stays valid whichever Host loaded it last. Its
// fRTAlloc/fRTFree find their Host's allocator through the World argument;
// fDefineUnit, which has no context argument, registers with the Host whose
// load_bundle or register_units is running on the calling thread.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_interface/InterfaceTable.h"
#include "plugin_interface/SndBuf.h"
#include "plugin_interface/Unit.h"
#include "plugin_interface/World.h"

namespace pulsor::host {

// A unit type as the bundle registered it through fDefineUnit.
struct UnitType {
    std::string name;
    std::size_t record_size = 0;
    UnitCtorFunc ctor = nullptr;
    UnitDtorFunc dtor = nullptr;
    uint32_t flags = 0;
};

// The allocator behind fRTAlloc/fRTFree. Counts live blocks and bytes and
// records every free of a pointer it does not know (never allocated, or
// already freed) instead of crashing: the line goes to errors() and stderr.
// Blocks are 64-byte aligned; a request of 0 bytes still gives a distinct
// block. free(nullptr) does nothing. Copies share one pool.
class RtAllocator {
public:
    RtAllocator();

    void* alloc(std::size_t bytes);
    void free(void* block);

    std::size_t live_blocks() const;
    std::size_t live_bytes() const;
    std::size_t total_allocations() const;  // successful ones, since creation
    const std::vector<std::string>& errors() const;  // one line per bad free

    // Test aid: the allocation after `successes` more successful ones returns
    // null (and every later one too while `sticky`). Negative: never fail.
    // A non-sticky failure happens once, then allocation succeeds again.
    void fail_after(long successes, bool sticky = false);
    std::size_t failed_allocations() const;  // nulls returned by fail_after

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The full sample rate and the block length of the world.
struct WorldConfig {
    double sample_rate = 44100.0;  // Hz, passed to units as given
    int block_length = 64;         // samples per block; values below 1 become 1
    // As a real-time audio thread does: flush denormal results to zero and
    // treat denormal inputs as zero (x86 MXCSR FTZ and DAZ) while a unit's
    // block function runs; the caller's floating-point state is restored
    // after each block. No effect on other processors.
    bool flush_denormals = true;
};

class Host;

// One live unit instance: the record of the registered size, its Unit part
// filled, the constructor run. Destroying it runs the destructor, then frees
// the record.
class Instance {
public:
    static constexpr int kNumInputs = 14;
    static constexpr int kNumOutputs = 1;

    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Sets the value that input `index` (1..13) carries from the next block on.
    // Other indices are ignored (input 0 is the audio of run_block); input()
    // gives 0 for them.
    void set_input(int index, float value);
    float input(int index) const;

    // Runs one block: `audio` holds block_length samples for input 0 (null:
    // silence). Returns output 0, block_length samples, valid until the next
    // call. A unit whose constructor set no block function outputs zeros, as
    // does every block after world()->mFullRate.mBufLength was changed.
    const float* run_block(const float* audio);

    Unit* unit() { return unit_; }  // the raw record, for tests
    int block_length() const;

private:
    friend class Host;
    Instance() = default;
    Host* host_ = nullptr;
    UnitType type_;  // a copy: registering more types never invalidates it
    Unit* unit_ = nullptr;
    std::vector<float> audio_in_;
    std::array<float, kNumInputs> controls_{};
    std::array<float*, kNumInputs> in_ptrs_{};
    std::vector<float> out_;
    std::array<float*, kNumOutputs> out_ptrs_{};
};

class Host {
public:
    explicit Host(WorldConfig config);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // dlopen()s the bundle at `path` (RTLD_NOW | RTLD_LOCAL), finds `load`
    // and calls it with this host's interface table. On failure returns false
    // and sets `error` to one line naming the path and carrying dlerror()'s
    // text. A path without '/' is taken relative to the working directory,
    // not searched for. The handle stays open until the Host is destroyed.
    // Loading a bundle this Host already holds succeeds and registers nothing.
    bool load_bundle(const std::string& path, std::string& error);

    // Calls an entry point that is linked in rather than loaded (tests link
    // the unit library), routing its registrations to this host.
    void register_units(LoadFunc load);

    // The unit types registered so far, and one by name (null if unknown).
    // fDefineUnit refuses (returns false, says so on stderr) a null or empty
    // name, a name already registered, a record smaller than Unit, or a null
    // constructor; a null destructor is allowed.
    const std::vector<UnitType>& unit_types() const;
    const UnitType* find_unit(std::string_view name) const;

    // Sound buffers: appended in order, numbered from 0, and published in
    // world()->mNumSndBufs/mSndBufs. Storage is zeroed and owned by the host;
    // its address never changes. frames <= 0, channels <= 0, or more than
    // INT_MAX samples give a buffer without storage (data null, sizes 0).
    // sound_buffer() of an index past the end gives such an empty buffer;
    // the reference is valid until the next add_sound_buffer.
    uint32_t add_sound_buffer(int frames, int channels = 1);
    const SndBuf& sound_buffer(uint32_t index) const;

    // Creates an instance of `unit_name` with its 14 input values (index 0,
    // the audio input, is ignored). Null and `error` set if the name is
    // unknown or the record cannot be allocated. The record is zero-filled;
    // inputs 1..13 are one-float control cells, input 0 and output 0 have
    // block_length samples; the constructor has run when this returns.
    std::unique_ptr<Instance> create(std::string_view unit_name,
                                     const std::array<float, Instance::kNumInputs>& inputs,
                                     std::string& error);

    // The world units see. Change nothing in it while instances live; sound
    // buffers are added through add_sound_buffer.
    World* world();
    const WorldConfig& config() const;  // as applied (block_length at least 1)
    RtAllocator& allocator();
    InterfaceTable* interface_table();  // the process-wide table, never null
    std::size_t live_instances() const;

private:
    friend class Instance;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pulsor::host

#endif  // HOST_HOST_H
