// SPDX-License-Identifier: MIT
// The embeddable host layer: loads a bundle, keeps the unit types it
// registers, owns a world with its sound buffers and a counting real-time
// allocator, and creates, runs and destroys unit instances. Tests, the
// command-line tool and the adapters drive units only through this API.
//
// Threads: one Host and everything made from it are used from one thread at a
// time, as a real host calls its units.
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
// already freed) instead of crashing.
class RtAllocator {
public:
    void* alloc(std::size_t bytes);
    void free(void* block);

    std::size_t live_blocks() const;
    std::size_t live_bytes() const;
    std::size_t total_allocations() const;
    const std::vector<std::string>& errors() const;  // one line per bad free

    // Test aid: the allocation after `successes` more successful ones returns
    // null (and every later one too while `sticky`). Negative: never fail.
    void fail_after(long successes, bool sticky = false);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The full sample rate, the block length, and the sound buffers.
struct WorldConfig {
    double sample_rate = 44100.0;
    int block_length = 64;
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
    void set_input(int index, float value);
    float input(int index) const;

    // Runs one block: `audio` holds block_length samples for input 0. Returns
    // output 0, block_length samples, valid until the next call.
    const float* run_block(const float* audio);

    Unit* unit() { return unit_; }  // the raw record, for tests
    int block_length() const;

private:
    friend class Host;
    Instance() = default;
    Host* host_ = nullptr;
    const UnitType* type_ = nullptr;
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
    // and sets `error` to one line naming the path and the reason.
    bool load_bundle(const std::string& path, std::string& error);

    // Calls an entry point that is linked in rather than loaded (tests link
    // the unit library), routing its registrations to this host.
    void register_units(LoadFunc load);

    // The unit types registered so far, and one by name (null if unknown).
    const std::vector<UnitType>& unit_types() const;
    const UnitType* find_unit(std::string_view name) const;

    // Sound buffers: appended in order, numbered from 0. Storage is zeroed
    // and owned by the host. frames == 0 gives a buffer without storage.
    uint32_t add_sound_buffer(int frames, int channels = 1);
    const SndBuf& sound_buffer(uint32_t index) const;

    // Creates an instance of `unit_name` with its 14 input values (index 0,
    // the audio input, is ignored). Null and `error` set if the name is
    // unknown or the record cannot be allocated.
    std::unique_ptr<Instance> create(std::string_view unit_name,
                                     const std::array<float, Instance::kNumInputs>& inputs,
                                     std::string& error);

    World* world();
    const WorldConfig& config() const;
    RtAllocator& allocator();
    InterfaceTable* interface_table();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pulsor::host

#endif  // HOST_HOST_H
