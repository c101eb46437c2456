// SPDX-License-Identifier: MIT
// A host world with the statically linked Pulsor unit registered, for tests
// that link the unit library (Pulsor::unit) and the host layer (Pulsor::host).
// Header-only, so that test folders which do not link the unit never see it.
#ifndef SUPPORT_UNIT_FIXTURE_H
#define SUPPORT_UNIT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "plugins/Pulsor/Pulsor.h"
#include "support/stdout_capture.h"

namespace pulsor::test {

// The unit record behind an instance.
inline Pulsor* record(host::Instance& instance) { return static_cast<Pulsor*>(instance.unit()); }

class UnitHost {
public:
    explicit UnitHost(double sample_rate_hz = 44100.0, int block_length_samples = 64)
        : host_(host::WorldConfig{sample_rate_hz, block_length_samples}) {
        host_.register_units(&load);
    }

    host::Host& host() { return host_; }
    host::RtAllocator& allocator() { return host_.allocator(); }

    // Creates a Pulsor instance from its 14 input values. What construction
    // prints goes to *console when given, else to stdout. On failure records
    // a test failure and returns null.
    std::unique_ptr<host::Instance> create(const std::array<float, 14>& inputs,
                                           std::string* console = nullptr) {
        std::string error;
        std::unique_ptr<host::Instance> instance;
        if (console != nullptr) {
            StdoutCapture capture;
            instance = host_.create("Pulsor", inputs, error);
            *console = capture.text();
        } else {
            instance = host_.create("Pulsor", inputs, error);
        }
        if (!instance) ADD_FAILURE() << "creating Pulsor failed: " << error;
        return instance;
    }
    std::unique_ptr<host::Instance> create(const host::PulsorSettings& settings,
                                           std::string* console = nullptr) {
        return create(settings.to_inputs(), console);
    }

private:
    host::Host host_;
};

}  // namespace pulsor::test

#endif  // SUPPORT_UNIT_FIXTURE_H
