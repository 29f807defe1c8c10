// The settings record built for a configuration, and the configuration read back from it.
#include "serial/TermiosSettings.h"

#include <gtest/gtest.h>

// Declared so that gtest's printer, which PrintToString uses in the refusal test, finds an
// overload for SerialPortConfig and prints its fields rather than raw bytes.
void PrintTo(const SerialPortConfig& c, std::ostream* os);

namespace
{
// One row per configuration: the input, the flag bits expected in the record, and the
// configuration that ReadSettings should return. The readBack value differs from the input where
// the input is normalised; for example, 9 data bits comes back as 8.
struct SettingsCase
{
    const char* name;
    SerialPortConfig config;
    tcflag_t size;
    tcflag_t controlFlags; // among PARENB, PARODD, CSTOPB, CRTSCTS
    tcflag_t inputFlags;   // among IXON, IXOFF
    SerialPortConfig readBack;
};

class TermiosSettingsTest : public ::testing::TestWithParam<SettingsCase>
{
};

// Besides the per-case bits, every record must be raw mode: the receiver is on and modem lines are
// ignored, there is no canonical input, echo or signal keys, and output processing is off.
TEST_P(TermiosSettingsTest, BuildsRawRecordAndReadsItBack)
{
    const auto& c = GetParam();
    termios settings{};
    ASSERT_TRUE(TermiosSettings::MakeSettings(c.config, settings));

    EXPECT_EQ(settings.c_cflag & CSIZE, c.size);
    EXPECT_EQ(settings.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), c.controlFlags);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), c.inputFlags);
    EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    // With VMIN 0 and VTIME 5, termios makes a read return as soon as any byte arrives, or after
    // half a second (VTIME counts tenths) if none does.
    EXPECT_EQ(settings.c_cc[VTIME], 5);

    EXPECT_EQ(TermiosSettings::ReadSettings(settings), c.readBack);
}

// Fields run baud rate, data bits, parity, stop bits, flow control. The lambda turns each row's
// name into the test name. "Pedal" uses flow code 3, which sets neither RTS/CTS nor XON/XOFF and
// reads back as 0.
INSTANTIATE_TEST_SUITE_P(
    Configs, TermiosSettingsTest,
    ::testing::Values(
        SettingsCase{ "Pedal", { 115200, 8, 0, 0, 3 }, CS8, 0, 0, { 115200, 8, 0, 0, 0 } },
        SettingsCase{ "FiveBits", { 9600, 5, 0, 0, 0 }, CS5, 0, 0, { 9600, 5, 0, 0, 0 } },
        SettingsCase{ "SixBitsOdd", { 57600, 6, 1, 0, 0 }, CS6, PARENB | PARODD, 0, { 57600, 6, 1, 0, 0 } },
        SettingsCase{ "SevenBitsEvenTwoStop", { 19200, 7, 2, 2, 0 }, CS7, PARENB | CSTOPB, 0, { 19200, 7, 2, 2, 0 } },
        SettingsCase{ "RtsCts", { 9600, 8, 0, 2, 1 }, CS8, CSTOPB | CRTSCTS, 0, { 9600, 8, 0, 2, 1 } },
        SettingsCase{ "XonXoff", { 38400, 8, 0, 0, 2 }, CS8, 0, IXON | IXOFF, { 38400, 8, 0, 0, 2 } },
        SettingsCase{ "OutOfRangeBitsGiveEight", { 2400, 9, 0, 0, 0 }, CS8, 0, 0, { 2400, 8, 0, 0, 0 } },
        SettingsCase{ "ParityAboveMarkIsNone", { 115200, 8, 7, 0, 0 }, CS8, 0, 0, { 115200, 8, 0, 0, 0 } },
        SettingsCase{ "OddStopCodeIsOne", { 115200, 8, 0, 5, 0 }, CS8, 0, 0, { 115200, 8, 0, 0, 0 } },
        SettingsCase{ "HighestRate", { 4000000, 8, 0, 0, 0 }, CS8, 0, 0, { 4000000, 8, 0, 0, 0 } }),
    [](const auto& p) { return std::string(p.param.name); });

// MakeSettings must return false for these: parity codes 3 and 4, stop code 1, rate 0, and rates
// with no matching speed constant.
TEST(TermiosSettings, RefusesValuesItCannotApply)
{
    const SerialPortConfig refused[] = {
        { 115200, 8, 3, 0, 0 }, // space parity
        { 115200, 8, 4, 0, 0 }, // mark parity
        { 115200, 8, 0, 1, 0 }, // one and a half stop bits
        { 0, 8, 0, 0, 0 },      // B0 would hang the line up
        { 12345, 8, 0, 0, 0 },
        { 115201, 8, 0, 0, 0 },
    };
    for (const auto& config : refused)
    {
        termios settings{};
        EXPECT_FALSE(TermiosSettings::MakeSettings(config, settings)) << ::testing::PrintToString(config);
    }
}

TEST(TermiosSettings, ReadsTheLargerOfTheTwoSpeeds)
{
    termios settings{};
    ASSERT_TRUE(TermiosSettings::MakeSettings({ 9600, 8, 0, 0, 0 }, settings));
    // This moves only the input speed to 230400 and leaves the output speed at 9600, so the two
    // speeds now differ.
    ASSERT_EQ(cfsetispeed(&settings, B230400), 0);
    EXPECT_EQ(TermiosSettings::ReadSettings(settings).baudRate, 230400u);
}
} // namespace
