// SPDX-License-Identifier: MIT
// Bundle loading: every way a bundle can be wrong ends in one error line that
// carries the loader's reason, and a good bundle's units reach this Host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/host.h"

namespace pulsor::host {
namespace {

// A file written by the test itself. The name carries the process id: ctest
// runs every case in its own process, and several build trees may share the
// temporary directory.
std::string write_file(const std::string& name, const std::string& contents) {
    const std::string path =
        std::string(::testing::TempDir()) + std::to_string(::getpid()) + "_" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }
    return path;
}

struct LoadFailure {
    const char* name;
    std::string path;      // a bundle path, or the file name to write `contents` to
    const char* reason;    // a fragment of dlerror()'s text
    const char* contents;  // null: `path` names an existing (or missing) file
    std::size_t size;
};

class BundleThatCannotLoad : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(BundleThatCannotLoad, FailsWithOneLineCarryingTheReason) {
    const LoadFailure& c = GetParam();
    const std::string path =
        c.contents == nullptr ? c.path : write_file(c.path, std::string(c.contents, c.size));
    Host host(WorldConfig{});
    std::string error;
    EXPECT_FALSE(host.load_bundle(path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(host.unit_types().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BundleThatCannotLoad,
    ::testing::Values(
        LoadFailure{"missing_file", "/nonexistent/pulsor/Missing.so", "No such file or directory",
                    nullptr, 0},
        LoadFailure{"text_file", "pulsor_not_a_bundle.so", "file too short",
                    "this is not a shared object\n", 28},
        LoadFailure{"elf_magic_only", "pulsor_bad_elf.so", "ELF",
                    "\x7f" "ELFxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 64},
        LoadFailure{"no_load_symbol", PULSOR_FIXTURE_NO_LOAD, "undefined symbol: load", nullptr, 0},
        LoadFailure{"unresolved_symbol", PULSOR_FIXTURE_UNRESOLVED,
                    "pulsor_fixture_undefined_function", nullptr, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Loader, RegistersTheUnitsOfAGoodBundleInOrder) {
    Host host(WorldConfig{});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_FIXTURE_UNITS, error)) << error;
    ASSERT_EQ(host.unit_types().size(), 3u);
    EXPECT_EQ(host.unit_types()[0].name, "Gain");
    EXPECT_EQ(host.unit_types()[1].name, "Silent");
    EXPECT_EQ(host.unit_types()[2].name, "Inputs");
    EXPECT_EQ(host.find_unit("Silent")->record_size, sizeof(Unit));
    EXPECT_EQ(host.find_unit("Silent")->dtor, nullptr);
    EXPECT_EQ(host.find_unit("Nope"), nullptr);
}

// dlopen() would search the library path for a bare file name; the Host opens
// the file in the working directory, as it would any other path.
TEST(Loader, TakesABareFileNameFromTheWorkingDirectory) {
    const std::string fixture = PULSOR_FIXTURE_UNITS;
    const std::size_t slash = fixture.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(fixture.substr(0, slash).c_str()), 0);
    Host host(WorldConfig{});
    std::string error;
    const bool loaded = host.load_bundle(fixture.substr(slash + 1), error);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(loaded) << error;
    EXPECT_NE(host.find_unit("Gain"), nullptr);
}

TEST(Loader, LoadingTheSameBundleAgainRegistersNothingTwice) {
    Host host(WorldConfig{});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_FIXTURE_UNITS, error)) << error;
    ASSERT_TRUE(host.load_bundle(PULSOR_FIXTURE_UNITS, error)) << error;
    EXPECT_EQ(host.unit_types().size(), 3u);
}

// The bundle keeps one interface table for every Host; allocations must still
// land in the allocator of the Host whose instance asks.
TEST(Loader, TwoHostsShareABundleButNotAnAllocator) {
    Host first(WorldConfig{});
    Host second(WorldConfig{});
    std::string error;
    ASSERT_TRUE(first.load_bundle(PULSOR_FIXTURE_UNITS, error)) << error;
    ASSERT_TRUE(second.load_bundle(PULSOR_FIXTURE_UNITS, error)) << error;
    EXPECT_EQ(first.interface_table(), second.interface_table());

    auto in_first = first.create("Gain", {}, error);
    ASSERT_NE(in_first, nullptr) << error;
    EXPECT_EQ(first.allocator().live_blocks(), 2u);
    EXPECT_EQ(second.allocator().live_blocks(), 0u);
    auto in_second = second.create("Gain", {}, error);
    ASSERT_NE(in_second, nullptr) << error;
    EXPECT_EQ(second.allocator().live_blocks(), 2u);
    in_first.reset();
    EXPECT_EQ(first.allocator().live_blocks(), 0u);
    EXPECT_EQ(second.allocator().live_blocks(), 2u);
    in_second.reset();
    EXPECT_TRUE(first.allocator().errors().empty());
    EXPECT_TRUE(second.allocator().errors().empty());
}

// Entry points linked into the test, for the registrations a bundle could get
// wrong.
void dummy_ctor(Unit*) {}

void load_bad_registrations(InterfaceTable* table) {
    EXPECT_FALSE(table->fDefineUnit(nullptr, sizeof(Unit), dummy_ctor, nullptr, 0));
    EXPECT_FALSE(table->fDefineUnit("", sizeof(Unit), dummy_ctor, nullptr, 0));
    EXPECT_FALSE(table->fDefineUnit("Small", sizeof(Unit) - 1, dummy_ctor, nullptr, 0));
    EXPECT_FALSE(table->fDefineUnit("NoCtor", sizeof(Unit), nullptr, nullptr, 0));
    EXPECT_TRUE(table->fDefineUnit("Good", sizeof(Unit) + 8, dummy_ctor, nullptr, 7));
    EXPECT_FALSE(table->fDefineUnit("Good", sizeof(Unit), dummy_ctor, nullptr, 0));
}

TEST(Loader, RefusesRegistrationsItCouldNotHonour) {
    Host host(WorldConfig{});
    host.register_units(&load_bad_registrations);
    ASSERT_EQ(host.unit_types().size(), 1u);
    const UnitType& good = host.unit_types()[0];
    EXPECT_EQ(good.name, "Good");
    EXPECT_EQ(good.record_size, sizeof(Unit) + 8);
    EXPECT_EQ(good.flags, 7u);
}

TEST(Loader, RefusesARegistrationOutsideLoad) {
    Host host(WorldConfig{});
    EXPECT_FALSE(host.interface_table()->fDefineUnit("Late", sizeof(Unit), dummy_ctor, nullptr, 0));
    EXPECT_TRUE(host.unit_types().empty());
}

}  // namespace
}  // namespace pulsor::host
