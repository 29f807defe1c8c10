#include "support/VersionNumber.h"

#include <gtest/gtest.h>

TEST(VersionNumber, ParsesBuildVersion)
{
    VersionNumber v(GetBuildVersion());
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.build, 11);
    EXPECT_EQ(v.ToString(), GetBuildVersion());
}
