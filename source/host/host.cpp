// SPDX-License-Identifier: MIT
// The host layer: bundle loading, unit registration, the world and its sound
// buffers, and the life of one unit instance.
#include "host/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE__) || defined(__x86_64__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#define PULSOR_HOST_HAS_MXCSR 1
#else
#define PULSOR_HOST_HAS_MXCSR 0
#endif

namespace pulsor::host {

// The World a unit sees is the first member of a record that also points back
// at its Host, so fRTAlloc and fRTFree reach the right allocator from the only
// argument they get.
struct HostState;
struct HostWorld {
    World world;
    HostState* impl;
};
static_assert(std::is_standard_layout_v<HostWorld>, "World must sit at offset 0 of HostWorld");

// Everything a Host owns. Host::Impl is this record; the free functions handed
// to bundles work on it under this name.
struct HostState {
    WorldConfig config;
    HostWorld host_world{};
    RtAllocator allocator;
    std::vector<UnitType> types;
    std::vector<void*> bundles;  // dlopen handles, closed when the Host goes
    // Sound buffers: the records handed to units, and the storage they point at.
    std::vector<SndBuf> sound_buffers;
    std::vector<std::unique_ptr<float[]>> sound_storage;
    std::size_t live_instances = 0;
};
struct Host::Impl : HostState {};

namespace {

// fDefineUnit carries no context, so registrations go to the Host that is
// running a bundle's `load` on this thread. Null outside load_bundle and
// register_units.
thread_local HostState* t_registering = nullptr;

class RegisteringScope {
public:
    explicit RegisteringScope(HostState* impl) : previous_(t_registering) { t_registering = impl; }
    ~RegisteringScope() { t_registering = previous_; }
    RegisteringScope(const RegisteringScope&) = delete;
    RegisteringScope& operator=(const RegisteringScope&) = delete;

private:
    HostState* previous_;
};

bool define_unit(const char* name, size_t record_size, UnitCtorFunc ctor, UnitDtorFunc dtor,
                 uint32_t flags) {
    HostState* impl = t_registering;
    const char* refusal = nullptr;
    if (impl == nullptr) {
        refusal = "called outside a bundle's load";
    } else if (name == nullptr || name[0] == '\0') {
        refusal = "no unit name";
    } else if (record_size < sizeof(Unit)) {
        refusal = "record smaller than Unit";
    } else if (ctor == nullptr) {
        refusal = "no constructor";
    } else {
        for (const UnitType& type : impl->types) {
            if (type.name == name) refusal = "name already registered";
        }
    }
    if (refusal != nullptr) {
        std::fprintf(stderr, "pulsor host: fDefineUnit(\"%s\") refused: %s\n",
                     name != nullptr ? name : "(null)", refusal);
        return false;
    }
    impl->types.push_back(UnitType{name, record_size, ctor, dtor, flags});
    return true;
}

void* rt_alloc(World* world, size_t bytes) {
    if (world == nullptr) {
        std::fprintf(stderr, "pulsor host: fRTAlloc called with a null World\n");
        return nullptr;
    }
    return reinterpret_cast<HostWorld*>(world)->impl->allocator.alloc(bytes);
}

void rt_free(World* world, void* block) {
    if (world == nullptr) {
        std::fprintf(stderr, "pulsor host: fRTFree called with a null World\n");
        return;
    }
    reinterpret_cast<HostWorld*>(world)->impl->allocator.free(block);
}

// One table for the whole process: a bundle keeps the pointer it was given in
// a global for as long as it is mapped, and another Host may load the same
// bundle image again, so no Host may own the table.
InterfaceTable g_interface_table = {define_unit, rt_alloc, rt_free};

const SndBuf kNoSoundBuffer = {nullptr, 0, 0, 0};

// While alive, denormals are flushed to zero (FTZ) and read as zero (DAZ) if
// `enable`; the previous control word comes back at the end of the scope.
class DenormalScope {
public:
    explicit DenormalScope(bool enable) {
#if PULSOR_HOST_HAS_MXCSR
        if (enable) {
            saved_ = _mm_getcsr();
            active_ = true;
            _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
        }
#else
        (void)enable;
#endif
    }
    ~DenormalScope() {
#if PULSOR_HOST_HAS_MXCSR
        if (active_) _mm_setcsr(saved_);
#endif
    }
    DenormalScope(const DenormalScope&) = delete;
    DenormalScope& operator=(const DenormalScope&) = delete;

private:
    unsigned int saved_ = 0;
    bool active_ = false;
};

}  // namespace

// ---- Host -------------------------------------------------------------------

Host::Host(WorldConfig config) : impl_(std::make_unique<Impl>()) {
    if (config.block_length < 1) {
        std::fprintf(stderr, "pulsor host: block length %d raised to 1\n", config.block_length);
        config.block_length = 1;
    }
    impl_->config = config;
    World& world = impl_->host_world.world;
    world.mFullRate.mSampleRate = config.sample_rate;
    world.mFullRate.mBufLength = config.block_length;
    world.mNumSndBufs = 0;
    world.mSndBufs = nullptr;
    impl_->host_world.impl = impl_.get();
}

Host::~Host() {
    if (impl_->live_instances != 0) {
        // Their code and their destructors still need the bundles: leave them
        // mapped rather than pull the code from under a later call.
        std::fprintf(stderr, "pulsor host: destroyed with %zu live instance(s); bundles left open\n",
                     impl_->live_instances);
        return;
    }
    for (auto it = impl_->bundles.rbegin(); it != impl_->bundles.rend(); ++it) dlclose(*it);
}

bool Host::load_bundle(const std::string& path, std::string& error) {
    // Without a '/', dlopen would search the library path instead of opening
    // the file the caller named.
    const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load bundle '" + path + "': " + (why != nullptr ? why : "unknown dlopen error");
        return false;
    }
    dlerror();
    void* entry = dlsym(handle, "load");
    if (entry == nullptr) {
        const char* why = dlerror();
        error = "bundle '" + path + "' has no entry point 'load': " +
                (why != nullptr ? why : "the symbol is null");
        dlclose(handle);
        return false;
    }
    // A bundle this Host already holds has registered its units: opening it
    // again only raised the handle's reference count.
    for (void* held : impl_->bundles) {
        if (held == handle) {
            dlclose(handle);
            return true;
        }
    }
    impl_->bundles.push_back(handle);
    // POSIX guarantees that a dlsym result converts to a function pointer.
    LoadFunc load = reinterpret_cast<LoadFunc>(entry);
    RegisteringScope scope(impl_.get());
    load(&g_interface_table);
    return true;
}

void Host::register_units(LoadFunc load) {
    if (load == nullptr) {
        std::fprintf(stderr, "pulsor host: register_units called with a null entry point\n");
        return;
    }
    RegisteringScope scope(impl_.get());
    load(&g_interface_table);
}

const std::vector<UnitType>& Host::unit_types() const { return impl_->types; }

const UnitType* Host::find_unit(std::string_view name) const {
    for (const UnitType& type : impl_->types) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

uint32_t Host::add_sound_buffer(int frames, int channels) {
    SndBuf buffer = kNoSoundBuffer;
    std::unique_ptr<float[]> storage;
    if (frames > 0 && channels > 0) {
        if (frames > INT_MAX / channels) {
            std::fprintf(stderr, "pulsor host: sound buffer of %d x %d samples is too large; left empty\n",
                         frames, channels);
        } else {
            const int samples = frames * channels;
            storage.reset(new float[static_cast<std::size_t>(samples)]());
            buffer = SndBuf{storage.get(), frames, channels, samples};
        }
    }
    impl_->sound_buffers.push_back(buffer);
    impl_->sound_storage.push_back(std::move(storage));
    World& world = impl_->host_world.world;
    world.mSndBufs = impl_->sound_buffers.data();
    world.mNumSndBufs = static_cast<uint32_t>(impl_->sound_buffers.size());
    return world.mNumSndBufs - 1;
}

const SndBuf& Host::sound_buffer(uint32_t index) const {
    if (index >= impl_->sound_buffers.size()) return kNoSoundBuffer;
    return impl_->sound_buffers[index];
}

std::unique_ptr<Instance> Host::create(std::string_view unit_name,
                                       const std::array<float, Instance::kNumInputs>& inputs,
                                       std::string& error) {
    const UnitType* type = find_unit(unit_name);
    if (type == nullptr) {
        error = "unknown unit '" + std::string(unit_name) + "'; registered:";
        if (impl_->types.empty()) error += " none";
        for (const UnitType& known : impl_->types) error += " " + known.name;
        return nullptr;
    }
    std::unique_ptr<Instance> instance(new Instance());
    instance->host_ = this;
    instance->type_ = *type;
    // Zero-filled, so that every field the constructor does not set reads 0.
    instance->unit_ = static_cast<Unit*>(std::calloc(1, type->record_size));
    if (instance->unit_ == nullptr) {
        error = "cannot allocate the " + std::to_string(type->record_size) + "-byte record of unit '" +
                type->name + "'";
        return nullptr;
    }
    ++impl_->live_instances;

    // Input 0 and output 0 are one block of samples; every other input is one
    // control cell that holds its value.
    const auto block = static_cast<std::size_t>(impl_->config.block_length);
    instance->audio_in_.assign(block, 0.0f);
    instance->out_.assign(block, 0.0f);
    instance->controls_ = inputs;
    instance->controls_[0] = 0.0f;
    instance->in_ptrs_[0] = instance->audio_in_.data();
    for (int i = 1; i < Instance::kNumInputs; ++i) instance->in_ptrs_[i] = &instance->controls_[i];
    instance->out_ptrs_[0] = instance->out_.data();

    Unit* unit = instance->unit_;
    unit->mWorld = &impl_->host_world.world;
    unit->mNumInputs = Instance::kNumInputs;
    unit->mNumOutputs = Instance::kNumOutputs;
    unit->mInBuf = instance->in_ptrs_.data();
    unit->mOutBuf = instance->out_ptrs_.data();
    unit->mCalcFunc = nullptr;
    type->ctor(unit);
    return instance;
}

World* Host::world() { return &impl_->host_world.world; }
const WorldConfig& Host::config() const { return impl_->config; }
RtAllocator& Host::allocator() { return impl_->allocator; }
InterfaceTable* Host::interface_table() { return &g_interface_table; }
std::size_t Host::live_instances() const { return impl_->live_instances; }

// ---- Instance ---------------------------------------------------------------

Instance::~Instance() {
    if (unit_ == nullptr) return;
    if (type_.dtor != nullptr) type_.dtor(unit_);
    std::free(unit_);
    --host_->impl_->live_instances;
}

void Instance::set_input(int index, float value) {
    if (index >= 1 && index < kNumInputs) controls_[static_cast<std::size_t>(index)] = value;
}

float Instance::input(int index) const {
    return index >= 1 && index < kNumInputs ? controls_[static_cast<std::size_t>(index)] : 0.0f;
}

int Instance::block_length() const { return static_cast<int>(out_.size()); }

const float* Instance::run_block(const float* audio) {
    if (audio != nullptr) {
        std::memcpy(audio_in_.data(), audio, audio_in_.size() * sizeof(float));
    } else {
        std::fill(audio_in_.begin(), audio_in_.end(), 0.0f);
    }
    const World* world = unit_->mWorld;
    if (unit_->mCalcFunc == nullptr) {
        std::fill(out_.begin(), out_.end(), 0.0f);
    } else if (world->mFullRate.mBufLength != block_length()) {
        // The unit would read and write mBufLength samples into buffers made
        // for another length.
        std::fprintf(stderr, "pulsor host: world block length changed from %d to %d; block skipped\n",
                     block_length(), world->mFullRate.mBufLength);
        std::fill(out_.begin(), out_.end(), 0.0f);
    } else {
        DenormalScope denormals(host_->impl_->config.flush_denormals);
        unit_->mCalcFunc(unit_, world->mFullRate.mBufLength);
    }
    return out_.data();
}

}  // namespace pulsor::host
