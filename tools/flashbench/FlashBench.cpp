// Flashes 64 KiB and 256 KiB images into the simulated bootloader through the
// real engine (serial port, streams, state machine) and prints, per phase, the
// time, the bytes on the wire in each direction and the ratio of the time to the
// wire-time lower bound of those bytes at 115200 baud 8N1 (11520 bytes/s each
// way, both directions at once): max(sent, received) / 11520.
//
//   qv-flashbench            both sizes, line-speed limit on and off
//   qv-flashbench 65536 on   one size, limit on
#include "engine/DeviceEngine.h"
#include "fakeusb/FakeUsbTree.h"
#include "sim/BootloaderSim.h"

#include <cstdio>
#include <cstdlib>

namespace juce
{
// The framework's message loop step (not in its public headers): dispatches one
// message or event, waiting for one unless told to return when none is pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kWireBytesPerSecond = 11520.0;

class BenchEngine : public DeviceEngine
{
public:
    BenchEngine() { FillCatalogue(); }
    using DeviceEngine::Log;
    void Log(juce::String, bool) override {}
    void ErrorMessage(juce::String title, juce::String message, bool) override
    {
        std::printf("  alert: %s: %s\n", title.toRawUTF8(), message.toRawUTF8());
    }
};

struct Phase
{
    const char* name;
    double start = -1, end = -1;
    size_t sent = 0, received = 0;
};

bool IsLatchWrite(const std::string& c)
{
    return c.size() == 19 && c[0] == 'W' && c.compare(1, 5, "00400") == 0;
}

bool IsArrayRead(const std::string& c)
{
    return c.size() == 11 && c[0] == 'w' && c.compare(1, 3, "004") == 0;
}

// The run's temporary tree, deleted on every way out of the run.
struct TemporaryTree
{
    TemporaryTree()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qv-flashbench", "", false))
    {
        root.createDirectory();
    }
    ~TemporaryTree() { root.deleteRecursively(); }
    TemporaryTree(const TemporaryTree&) = delete;
    TemporaryTree& operator=(const TemporaryTree&) = delete;

    const juce::File root;
};

bool Run(size_t imageSize, bool limit)
{
    const TemporaryTree temporary;
    const juce::File& root = temporary.root;
    setenv("QV_DEVICE_ROOT", root.getFullPathName().toRawUTF8(), 1);
    bool ok = false;
    {
        fakeusb::FakeUsbTree tree(root);
        qvsim::BootloaderSimConfig config;
        config.chip.flashSize = 512 * 1024;
        config.chip.pageSize = 256;
        config.chip.signature = 0x7B3DA1C4;
        config.bytesPerSecond = limit ? kWireBytesPerSecond : 0.0;
        qvsim::BootloaderSim boot(tree, config);
        boot.plug();

        juce::MemoryBlock image(imageSize);
        auto* p = static_cast<juce::uint8*>(image.getData());
        juce::uint32 x = 12345;
        for (size_t i = 0; i < imageSize; ++i)
            p[i] = (juce::uint8) ((x = x * 1664525u + 1013904223u) >> 24);

        BenchEngine engine;
        engine.m_firmwareImage = image;
        engine.m_nExpectedSignature = 0x7B3DA1C4;
        engine.m_nTargetDevice = 1;
        if (engine.ScanSerialPorts(0) != 0)
        {
            std::printf("  the bootloader's port could not be opened\n");
            return false;
        }
        engine.SetDeviceIndex(0);
        boot.record().clear();
        engine.m_nCommState = COMM_STATE_FOUND_BOOTLOADER;
        engine.m_nPrevCommState = -1;
        engine.StartEngineTimer();

        const auto started = juce::Time::getMillisecondCounterHiRes();
        while (boot.resets() == 0 && juce::Time::getMillisecondCounterHiRes() - started < 900000.0)
        {
            // Blocks until the next message, as the application's loop does.
            juce::dispatchNextMessageOnSystemQueue(false);
            if (engine.m_nCommState == COMM_STATE_IDLE || engine.m_nCommState == COMM_STATE_ERROR)
                break;
        }
        engine.StopEngineTimer();
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }

        const auto flash = boot.flash();
        ok = boot.resets() == 1 && boot.bootBit() && memcmp(flash.data(), image.getData(), imageSize) == 0;

        // Phase boundaries from the record: erase from the erase command, program
        // from the first latch write, verify from the first read of the array
        // after the last page write, up to the boot-bit command.
        Phase phases[3] = { { "erase" }, { "program" }, { "verify" } };
        double first = -1, last = -1;
        int phase = -1;
        size_t totalSent = 0, totalReceived = 0;
        for (const auto& e : boot.record().events())
        {
            if (e.kind == qvsim::WireKind::Command)
            {
                const auto& c = e.text;
                if (first < 0)
                    first = e.ms;
                if (c == "W400e0c04,5a000005#")
                    phase = 0;
                else if (phase == 0 && IsLatchWrite(c))
                    phase = 1;
                else if (phase == 1 && IsArrayRead(c))
                    phase = 2;
                else if (c == "W400e0c04,5a00010b#")
                    phase = 3;
                if (c == "We000ed0c,05fa0004#")
                    last = e.ms;
                if (phase >= 0 && phase < 3)
                {
                    auto& ph = phases[phase];
                    if (ph.start < 0)
                    {
                        ph.start = e.ms;
                        if (phase > 0)
                            phases[phase - 1].end = e.ms;
                    }
                    ph.sent += c.size();
                }
                if (phase == 3 && phases[2].end < 0)
                    phases[2].end = e.ms;
                totalSent += c.size();
            }
            else if (e.kind == qvsim::WireKind::Reply)
            {
                if (phase >= 0 && phase < 3)
                    phases[phase].received += e.text.size();
                totalReceived += e.text.size();
            }
        }

        // Between pages the line idles while the page is written: from the
        // arrival of a page command to the arrival of the next page's first word.
        double gapSum = 0, wpAt = -1;
        int gaps = 0;
        for (const auto& e : boot.record().events())
        {
            if (e.kind != qvsim::WireKind::Command)
                continue;
            if (e.text.size() == 19 && e.text.compare(0, 14, "W400e0c04,5a00") == 0 && e.text.compare(16, 3, "01#") == 0)
                wpAt = e.ms;
            else if (wpAt >= 0 && IsLatchWrite(e.text))
            {
                gapSum += e.ms - wpAt;
                ++gaps;
                wpAt = -1;
            }
        }

        std::printf("%4zu KiB image, line-speed limit %s: %s\n", imageSize / 1024, limit ? "on " : "off",
                    ok ? "programmed, verified, boot bit set, reset" : "FAILED");
        double boundSum = 0;
        for (const auto& ph : phases)
        {
            const double seconds = (ph.end - ph.start) / 1000.0;
            const double bound = (double) std::max(ph.sent, ph.received) / kWireBytesPerSecond;
            boundSum += bound;
            std::printf("  %-8s %8.3f s  sent %8zu B  received %7zu B  bound %7.3f s  ratio %5.2f\n", ph.name,
                        seconds, ph.sent, ph.received, bound, bound > 0 ? seconds / bound : 0.0);
        }
        const double whole = (last - first) / 1000.0;
        const double wholeBound = (double) std::max(totalSent, totalReceived) / kWireBytesPerSecond;
        std::printf("  %-8s %8.3f s  sent %8zu B  received %7zu B  bound %7.3f s  ratio %5.2f"
                    "  (phases' bound %.3f s: ratio %.2f)\n",
                    "whole", whole, totalSent, totalReceived, wholeBound, whole / wholeBound, boundSum,
                    whole / boundSum);
        if (std::getenv("QV_FLASHBENCH_DUMP") != nullptr)
        {
            int pageCommands = 0;
            double lastMs = 0;
            for (const auto& e : boot.record().events())
            {
                const bool wp = e.kind == qvsim::WireKind::Command && e.text.size() == 19
                                && e.text.compare(0, 14, "W400e0c04,5a00") == 0 && e.text.compare(16, 3, "01#") == 0;
                pageCommands += wp ? 1 : 0;
                if (pageCommands >= 10 && pageCommands <= 11
                    && (e.kind != qvsim::WireKind::Command || !IsLatchWrite(e.text) || e.ms - lastMs > 1.0))
                    std::printf("    %10.3f %s %s\n", e.ms, e.kind == qvsim::WireKind::Reply ? "reply" : "cmd",
                                qvsim::WireRecord::printable(e.text).c_str());
                lastMs = e.ms;
            }
        }
        if (gaps > 0)
            std::printf("  between pages: %.2f ms on average from a page command to the next page's first word\n",
                        gapSum / gaps);
        const auto violations = boot.violations();
        for (const auto& v : violations)
            std::printf("  violation: %s\n", v.c_str());
    }
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<size_t> sizes = { 64 * 1024, 256 * 1024 };
    std::vector<bool> limits = { true, false };
    if (argc >= 2)
        sizes = { (size_t) std::atol(argv[1]) };
    if (argc >= 3)
        limits = { std::string(argv[2]) == "on" };
    bool ok = true;
    for (auto size : sizes)
        for (bool limit : limits)
            ok = Run(size, limit) && ok;
    return ok ? 0 : 1;
}
