// The tool's own serial port class against the simulated pedal: the settings
// every pedal port is opened with pass the simulator's line check, and the
// settings a real line would garble are caught. (Data bits, parity, stop bits
// and RTS/CTS are not among them: a pseudo-terminal keeps 8N1 without hardware
// flow control whatever it is told.)
#include "common/TestSupport.h"
#include "serial/SerialPort.h"
#include "sim/PedalSim.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace
{
TEST(ToolPort, LineCheckAcceptsThePedalSettingsAndCatchesOthers)
{
    struct Case
    {
        const char* name;
        SerialPortConfig config;
        const char* violation; // nullptr: none
    };
    const Case cases[] = {
        {"pedal settings", {115200, 8, 0, 0, 3}, nullptr},
        {"9600 baud", {9600, 8, 0, 0, 3}, "speed not 115200"},
        {"Xon/Xoff", {115200, 8, 0, 0, 2}, "XON/XOFF"},
    };
    for (const auto& c : cases)
    {
        qvtest::TempFolder folder("qvsim-toolport");
        fakeusb::FakeUsbTree tree(folder.file());
        qvsim::PedalSim pedal(tree);
        ASSERT_TRUE(pedal.plug());

        SerialPort port(pedal.port().devNode().getFullPathName(), c.config);
        ASSERT_TRUE(port.ok) << c.name;
        ASSERT_EQ(::write(port.fd, "Serial", 6), 6);
        ASSERT_TRUE(pedal.record().waitForCommands(1, 2000)) << c.name;

        // The reply arrives whole on the tool's side (the port does not block:
        // wait for bytes, with a bound that holds on a loaded machine).
        std::string reply;
        char buffer[64];
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (reply.find('\n') == std::string::npos && juce::Time::getMillisecondCounter() < end)
        {
            pollfd entry { port.fd, POLLIN, 0 };
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const auto n = ::read(port.fd, buffer, sizeof(buffer));
            if (n > 0)
                reply.append(buffer, size_t(n));
        }
        EXPECT_EQ(reply, "QV-000123\r\n") << c.name;

        const auto violations = pedal.violations();
        if (c.violation == nullptr)
            EXPECT_TRUE(violations.empty()) << c.name << "\n" << pedal.record().dump();
        else
        {
            ASSERT_EQ(violations.size(), 1u) << c.name << "\n" << pedal.record().dump();
            EXPECT_NE(violations[0].find(c.violation), std::string::npos) << c.name << ": " << violations[0];
        }
    }
}
} // namespace
