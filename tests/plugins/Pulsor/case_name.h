// SPDX-License-Identifier: MIT
// Names a parameterised test case after the `name` field of its row.
#ifndef TESTS_PLUGINS_PULSOR_CASE_NAME_H
#define TESTS_PLUGINS_PULSOR_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

namespace pulsor::test {

struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        return row.param.name;
    }
};

}  // namespace pulsor::test

#endif  // TESTS_PLUGINS_PULSOR_CASE_NAME_H
