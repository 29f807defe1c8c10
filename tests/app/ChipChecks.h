#pragma once
// What the tests that must not change a chip check in the bootloader
// simulator's record.
#include "sim/BootloaderSim.h"

#include <gtest/gtest.h>

namespace apptest
{
// No erase, no signature erase or write, no page written, no boot bit, no reset.
inline void ExpectNoChipChange(qvsim::BootloaderSim& boot)
{
    boot.withModel(
        [](qvsim::BootloaderModel& m)
        {
            EXPECT_EQ(m.commandCount(qvsim::eefc::EA), 0);
            EXPECT_EQ(m.commandCount(qvsim::eefc::EUS), 0);
            EXPECT_EQ(m.commandCount(qvsim::eefc::WUS), 0);
            EXPECT_EQ(m.commandCount(qvsim::eefc::WP), 0);
            EXPECT_EQ(m.commandCount(qvsim::eefc::SGPB), 0);
        });
    EXPECT_FALSE(boot.bootBit());
    EXPECT_EQ(boot.resets(), 0);
}
} // namespace apptest
