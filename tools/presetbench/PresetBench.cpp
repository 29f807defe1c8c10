// Reads all 128 presets from the simulated pedal and sends all 128 back through
// the real engine (serial port, streams, timer-driven state machine), and
// prints for each walk the time, the bytes on the wire in each direction and
// the ratio of the time to the wire-time lower bound at 115200 baud 8N1
// (11520 bytes/s). A walk waits for each answer before it sends again, so its
// bytes can't overlap: the bound is (sent + received) / 11520. The send walk is
// the one an automatic restore runs after an update.
//
//   qv-presetbench            models 1 to 3, line-speed limit on and off
//   qv-presetbench 2 on       one model, limit on (or off)
#include "engine/DeviceEngine.h"
#include "fakeusb/FakeUsbTree.h"
#include "sim/PedalSim.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    explicit BenchEngine(const juce::File& folder) : m_folder(folder) { FillCatalogue(); }
    using DeviceEngine::Log;
    void Log(juce::String, bool) override {}
    void ErrorMessage(juce::String title, juce::String message, bool) override
    {
        std::printf("  alert: %s: %s\n", title.toRawUTF8(), message.toRawUTF8());
    }
    void RequestVersion(int device) override
    {
        m_strPresetFolder = m_folder.getFullPathName();
        DeviceEngine::RequestVersion(device);
    }

private:
    juce::File m_folder;
};

struct Walk
{
    double start = -1, end = -1;
    size_t sent = 0, received = 0;
};

// The walk whose first command begins with `first`: from that command to the
// last reply before `until` (or the end of the record).
Walk Measure(const std::vector<qvsim::WireEvent>& events, const std::string& first, const std::string& until)
{
    Walk walk;
    for (const auto& e : events)
    {
        if (e.kind == qvsim::WireKind::Command)
        {
            if (walk.start < 0 && e.text.rfind(first, 0) != 0)
                continue;
            if (walk.start >= 0 && !until.empty() && e.text.rfind(until, 0) == 0)
                break;
            if (walk.start < 0)
                walk.start = e.ms;
            // Record lines arrive with their CR LF, which the record leaves out.
            const bool record = e.text.size() > 20;
            walk.sent += e.text.size() + (record ? 2 : 0);
        }
        else if (e.kind == qvsim::WireKind::Reply && walk.start >= 0)
        {
            walk.received += e.text.size();
            walk.end = e.ms;
        }
    }
    return walk;
}

void Print(const char* name, const Walk& walk)
{
    const double seconds = (walk.end - walk.start) / 1000.0;
    const double bound = static_cast<double>(walk.sent + walk.received) / kWireBytesPerSecond;
    std::printf("  %-5s %7.3f s  sent %6zu B  received %6zu B  bound %6.3f s  ratio %5.2f\n", name, seconds, walk.sent,
                walk.received, bound, bound > 0 ? seconds / bound : 0.0);
}

// Dispatches messages until `done` holds, looking after every one. It blocks
// while none is waiting, as the application's loop does (the engine's timer
// ticks at least every few seconds), so that a reply is taken as soon as it
// arrives and the figures are the tool's own.
bool RunUntil(const std::function<bool()>& done, double timeoutMs)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() - started > timeoutMs)
            return false;
        juce::dispatchNextMessageOnSystemQueue(false);
    }
    return true;
}

bool Run(int model, bool limit)
{
    const juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("qv-presetbench", "", false);
    root.createDirectory();
    const juce::File library = root.getChildFile("library");
    library.createDirectory();
    setenv("QV_DEVICE_ROOT", root.getFullPathName().toRawUTF8(), 1);
    bool ok = false;
    {
        fakeusb::FakeUsbTree tree(root);
        qvsim::PedalConfig config;
        config.model = model;
        config.bytesPerSecond = limit ? kWireBytesPerSecond : 0.0;
        qvsim::PedalSim pedal(tree, config);
        pedal.plug();

        BenchEngine engine(library);
        engine.StartEngineTimer();
        const auto idle = [&] {
            return engine.m_nCommState == COMM_STATE_IDLE && engine.m_nPrevCommState == COMM_STATE_IDLE
                && !engine.GetPresetBank().IsModified();
        };
        const bool read = RunUntil([&] { return engine.m_bPresetsRead && idle(); }, 120000.0);

        // Every slot changed: the idle tick sends all 128.
        for (int i = 0; read && i < 128; ++i)
            engine.GetPresetBank().GetSlot(i)->MarkChanged();
        const bool sent = read && RunUntil([&] { return idle() && engine.GetPresetBank().CountSlotsToSend() == 0; }, 120000.0);
        engine.StopEngineTimer();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

        bool same = sent;
        for (int i = 0; same && i < 128; ++i)
            same = engine.GetPresetBank().GetSlot(i)->BuildImage() == pedal.presetImage(i);
        ok = read && sent && same && pedal.storedRecords() == 128 && pedal.violations().empty();

        std::printf("model %d, line-speed limit %s: %s\n", model, limit ? "on " : "off",
                    ok ? "128 presets read and 128 sent" : "FAILED");
        const auto events = pedal.record().events();
        Print("read", Measure(events, "Preset00", "StPrst"));
        Print("send", Measure(events, "StPrst", ""));
        for (const auto& v : pedal.violations())
            std::printf("  violation: %s\n", v.c_str());
    }
    root.deleteRecursively();
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<int> models = { 1, 2, 3 };
    std::vector<bool> limits = { true, false };
    if (argc >= 2)
        models = { std::atoi(argv[1]) };
    if (argc >= 3)
        limits = { std::string(argv[2]) == "on" };
    bool ok = true;
    for (int model : models)
        for (bool limit : limits)
            ok = Run(model, limit) && ok;
    return ok ? 0 : 1;
}
