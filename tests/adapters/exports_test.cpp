// SPDX-License-Identifier: MIT
// Each plug-in library exports exactly the one entry point its hosts look
// up; everything else, the host layer linked into it included, stays hidden.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adapter_support.h"

namespace pulsor::test {
namespace {

// Defined dynamic symbols, as `nm -D --defined-only` lists them.
std::set<std::string> exported_symbols(const std::string& library, const std::string& name) {
    const std::string dir = scratch_dir("exports_" + name);
    const std::string log = dir + "/nm.txt";
    EXPECT_EQ(run_command("nm -D --defined-only '" + library + "'", log), 0) << read_file(log);
    std::set<std::string> symbols;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, symbol;
        if (fields >> address >> type >> symbol) symbols.insert(symbol);
    }
    return symbols;
}

struct ExportCase {
    const char* name;
    const char* library;
    const char* entry;
};

class PluginExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(PluginExports, OnlyTheHostEntryPointIsExported) {
    const ExportCase& c = GetParam();
    EXPECT_EQ(exported_symbols(c.library, c.name), std::set<std::string>{c.entry});
}

std::vector<ExportCase> built_libraries() {
    std::vector<ExportCase> cases;
#ifdef PULSOR_LV2_BUNDLE_DIR
    cases.push_back({"lv2", PULSOR_LV2_BUNDLE_DIR "/pulsor_lv2.so", "lv2_descriptor"});
#endif
#ifdef PULSOR_VAMP_LIBRARY
    cases.push_back({"vamp", PULSOR_VAMP_LIBRARY, "vampGetPluginDescriptor"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Libraries, PluginExports, ::testing::ValuesIn(built_libraries()),
                         [](const ::testing::TestParamInfo<ExportCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pulsor::test
