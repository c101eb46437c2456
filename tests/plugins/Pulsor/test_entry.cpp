// SPDX-License-Identifier: MIT
// The entry point as the host sees it when the unit is linked in.
#include <gtest/gtest.h>

#include "support/unit_fixture.h"

namespace {

TEST(Entry, KeepsTheTableAndRegistersPulsorWithItsWholeRecord)
{
    pulsor::test::UnitHost host;
    EXPECT_EQ(ft, host.host().interface_table());
    const pulsor::host::UnitType* type = host.host().find_unit("Pulsor");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->record_size, sizeof(Pulsor));
    EXPECT_EQ(type->ctor, reinterpret_cast<UnitCtorFunc>(&Pulsor_Ctor));
    EXPECT_EQ(type->dtor, reinterpret_cast<UnitDtorFunc>(&Pulsor_Dtor));
    EXPECT_EQ(type->flags, 0u);
}

}  // namespace
