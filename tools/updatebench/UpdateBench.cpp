// Runs a whole accepted firmware update of a simulated Veloran through the real
// engine and view, with the pedal and its ROM bootloader at the 115200-baud
// line rate and a local download server, and prints per phase (backup,
// download, enter bootloader, erase, program, verify, reboot, restore) the
// time, the bytes on the serial line in each direction, the wire-time lower
// bound max(sent, received) / 11520 B/s and the ratio to it, and the longest
// time the message thread went without running a 10 ms timer (what a repaint
// or a key press waits for at worst). With "silent-events" the event reports
// go to a server that never answers.
//
//   qv-updatebench [IMAGE_BYTES] [on|off] [silent-events]     default 65536 on
//
// "qv-updatebench checks" measures instead the update checks against servers
// whose replies never end or are as large as the tool accepts: the longest
// message-thread stall and the resident size.
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "fakeusb/FakeUsbTree.h"
#include "sim/BootloaderSim.h"
#include "stallprobe/StallProbe.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"
#include "update/AppSelfUpdate.h"
#include "update/EventReportQueue.h"
#include "update/ReplyBounds.h"
#include "updateserver/UpdateOffer.h"
#include "xerrors/LenientXErrors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace juce
{
// The framework's message loop step (not in its public headers): dispatches one
// message or event, waiting for one unless told to return when none is pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kWireBytesPerSecond = 11520.0;
constexpr const char* kOld = "v1.04.005.0.master.20210408140335";
constexpr const char* kNew = "v1.06.000.0.master.20240101120000";

class BenchView : public MainComponent
{
public:
    void ErrorMessage(juce::String title, juce::String message, bool) override
    {
        std::printf("  alert: %s: %s\n", title.toRawUTF8(), message.toRawUTF8());
        failed = true;
    }
    bool failed = false;

    // Every state entry, as it runs: the phase marks. (A state that is current
    // only within one message would be missed by looking between messages.)
    void InitState(int state) override
    {
        if (onEntry)
            onEntry(state);
        MainComponent::InitState(state);
    }
    std::function<void(int)> onEntry;
};

struct Phase
{
    const char* name;
    double start = -1, end = -1; // ms on the wire record's clock
    size_t sent = 0, received = 0;
};

// A home and an empty device tree of the bench's own, for the tool's files
// and ports while it runs.
struct TemporaryFolder
{
    TemporaryFolder()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qv-updatebench", "", false))
    {
        root.createDirectory();
        setenv("HOME", root.getChildFile("home").getFullPathName().toRawUTF8(), 1);
        root.getChildFile("home").getChildFile("QuorinVelde").createDirectory();
        setenv("QV_DEVICE_ROOT", root.getChildFile("dev").getFullPathName().toRawUTF8(), 1);
        root.getChildFile("dev").createDirectory();
    }
    ~TemporaryFolder() { root.deleteRecursively(); }
    const juce::File root;
};

// Dispatches messages until `done` holds, looking after every one. It blocks
// while none is waiting, as the application's loop does (the engine's timer
// posts at least one every few seconds), so that the figures are the tool's own.
bool Pump(const std::function<bool()>& done, double timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
            return false;
        juce::dispatchNextMessageOnSystemQueue(false);
    }
    return true;
}

bool Run(size_t imageSize, bool limit, bool silentEvents)
{
    const TemporaryFolder temporary;

    httpstub::HttpStub server;
    if (!server.Start())
        return false;
    setenv("QV_DOWNLOAD_BASE", server.BaseUrl().c_str(), 1);
    httpstub::HttpStub silent;
    if (silentEvents)
    {
        httpstub::Reply never;
        never.stall = true;
        silent.SetDefaultReply(never);
        if (!silent.Start())
            return false;
    }
    setenv("QV_EVENT_URL", (silentEvents ? silent.BaseUrl() : server.BaseUrl()).c_str(), 1);
    updateserver::Offer offer;
    offer.version = kNew;
    offer.image = updateserver::MakeImage(imageSize, 3);
    updateserver::Publish(server, offer);

    fakeusb::FakeUsbTree tree(temporary.root.getChildFile("dev"));
    const double rate = limit ? kWireBytesPerSecond : 0.0;
    qvsim::PedalConfig pedalConfig;
    pedalConfig.firmwareVersion = kOld;
    pedalConfig.updateDelayMs = 300;
    pedalConfig.bytesPerSecond = rate;
    pedalConfig.settings = { 5, 1, 2, 1 };
    qvsim::PedalSim pedal(tree, pedalConfig);
    for (int slot = 0; slot < 128; slot += 3)
        pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, (slot + 50) % 128));
    std::vector<std::vector<uint8_t>> before;
    for (int slot = 0; slot < 128; ++slot)
        before.push_back(pedal.presetImage(slot));

    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 512 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = 0x7B3DA1C4;
    bootConfig.bytesPerSecond = rate;
    qvsim::BootloaderSim boot(tree, bootConfig);
    boot.port().setRecord(pedal.port().recordPtr());
    auto& record = pedal.record();
    std::atomic<double> backAt { -1.0 };
    pedal.setUpdateHandler([&] { boot.plug(); });
    boot.setResetHandler(
        [&](bool fromFlash)
        {
            if (!fromFlash)
                return;
            // The erase took the presets and settings; the new firmware starts on defaults.
            pedal.setFirmwareVersion(kNew);
            pedal.setSettings({});
            for (int slot = 0; slot < 128; ++slot)
                pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, slot));
            pedal.plug();
        });
    if (!pedal.plug())
        return false;

    LookAndFeelOwner lookAndFeel;
    const StallProbe stalls;
    BenchView view;
    if (!Pump([&] { return view.m_nCommState == COMM_STATE_IDLE && view.m_bPresetsRead && !view.IsFirmwareCheckRunning(); },
              300000))
    {
        std::printf("  the pedal was not read\n");
        return false;
    }

    // Phase marks on the wire record's clock, taken from the engine's states.
    std::map<int, double> entered;
    record.clear();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto msSinceStart = [&] { return juce::Time::getMillisecondCounterHiRes() - started; };
    view.onEntry = [&](int state)
    {
        if (entered.count(state) == 0)
            entered[state] = msSinceStart();
        if (entered.count(COMM_REBOOT_DEVICE) != 0 && backAt < 0 && state == COMM_STATE_REQUEST_VERSION)
            backAt = msSinceStart();
    };
    view.GetUpdate(1, true); // as the debug command FORCE: no alert, the update is accepted
    const bool done = Pump(
        [&]
        {
            return view.failed
                   || (backAt >= 0 && view.m_nCommState == COMM_STATE_IDLE && pedal.presetImage(127) == before[127]
                       && pedal.settings().midiChannel == 5);
        },
        900000);
    const double whole = msSinceStart();
    view.StopEngineTimer();
    view.onEntry = nullptr;

    bool presetsBack = true;
    for (int slot = 0; slot < 128; ++slot)
        presetsBack = presetsBack && pedal.presetImage(slot) == before[static_cast<size_t>(slot)];
    const auto flash = boot.flash();
    const bool ok = done && !view.failed && boot.bootBit() && presetsBack
                    && memcmp(flash.data(), offer.image.getData(), imageSize) == 0;

    // Phases: the state entries (ms since GetUpdate); the wire record's clock
    // starts at the same moment (cleared just before).
    const auto at = [&](int state) { return entered.count(state) != 0 ? entered[state] : -1.0; };
    Phase phases[] = {
        { "backup", 0, at(COMM_CHECK_UPDATE_DATA) },
        { "download", at(COMM_CHECK_UPDATE_DATA), at(COMM_LOAD_BIN_FILE) },
        { "switch", at(COMM_LOAD_BIN_FILE), at(COMM_ERASE_DEVICE) },
        { "erase", at(COMM_ERASE_DEVICE), at(COMM_PROGRAM_DEVICE) },
        { "program", at(COMM_PROGRAM_DEVICE), at(COMM_VERIFY_DEVICE) },
        { "verify", at(COMM_VERIFY_DEVICE), at(COMM_REBOOT_DEVICE) },
        { "reboot", at(COMM_REBOOT_DEVICE), backAt },
        { "restore", backAt, whole },
    };
    for (const auto& e : record.events())
    {
        if (e.kind != qvsim::WireKind::Command && e.kind != qvsim::WireKind::Reply)
            continue;
        for (auto& ph : phases)
        {
            if (e.ms >= ph.start && e.ms < ph.end)
            {
                (e.kind == qvsim::WireKind::Command ? ph.sent : ph.received) += e.text.size();
                break;
            }
        }
    }

    std::printf("%4zu KiB image, line-speed limit %s: %s\n", imageSize / 1024, limit ? "on " : "off",
                ok ? "downloaded, programmed, verified, presets and settings restored" : "FAILED");
    double boundSum = 0;
    size_t sentSum = 0, receivedSum = 0;
    for (const auto& ph : phases)
    {
        const double seconds = (ph.end - ph.start) / 1000.0;
        const double bound = static_cast<double>(std::max(ph.sent, ph.received)) / kWireBytesPerSecond;
        boundSum += bound;
        sentSum += ph.sent;
        receivedSum += ph.received;
        if (std::string(ph.name) == "download")
            std::printf("  %-8s %8.3f s  %zu B over HTTP on loopback\n", ph.name, seconds, imageSize);
        else
            std::printf("  %-8s %8.3f s  sent %8zu B  received %7zu B  bound %7.3f s  ratio %5.2f\n", ph.name, seconds,
                        ph.sent, ph.received, bound, bound > 0 ? seconds / bound : 0.0);
    }
    std::printf("  %-8s %8.3f s  sent %8zu B  received %7zu B  bound %7.3f s  ratio %5.2f\n", "whole", whole / 1000.0,
                sentSum, receivedSum, boundSum, boundSum > 0 ? whole / 1000.0 / boundSum : 0.0);
    std::printf("  longest message-thread stall %.0f ms (event server %s)\n", stalls.LongestMs(),
                silentEvents ? "never answers" : "answers at once");

    // The presets' send walk inside the restore, through the whole view: from
    // its first "StPrst" to the "OK" of its last record. Each reply is awaited
    // before the next command, so the bound is the sum of both directions.
    double walkStart = -1, walkEnd = -1;
    size_t walkSent = 0, walkReceived = 0;
    for (const auto& e : record.events())
    {
        if (backAt < 0 || e.ms < backAt || (e.kind != qvsim::WireKind::Command && e.kind != qvsim::WireKind::Reply))
            continue;
        if (e.kind == qvsim::WireKind::Command)
        {
            if (walkStart < 0 && e.text != "StPrst")
                continue;
            if (e.text.rfind("Set", 0) == 0 || e.text.rfind("Preset", 0) == 0)
                break;
            walkStart = walkStart < 0 ? e.ms : walkStart;
            walkSent += e.text.size() + (e.text.size() > 20 ? 2 : 0); // record lines lose their CR LF in the record
        }
        else if (walkStart >= 0)
        {
            walkReceived += e.text.size();
            walkEnd = e.ms;
        }
    }
    if (walkStart >= 0 && walkEnd > walkStart)
    {
        const double bound = static_cast<double>(walkSent + walkReceived) / kWireBytesPerSecond;
        const double seconds = (walkEnd - walkStart) / 1000.0;
        std::printf("  %-8s %8.3f s  sent %8zu B  received %7zu B  bound %7.3f s  ratio %5.2f\n", "presets", seconds,
                    walkSent, walkReceived, bound, seconds / bound);
    }
    for (const auto& v : boot.violations())
        std::printf("  violation: %s\n", v.c_str());
    for (const auto& v : pedal.violations())
        std::printf("  violation: %s\n", v.c_str());
    // Reports still waiting for the silent server are given up, as at the tool's quit.
    EventReportQueue::Instance().CancelAll();
    EventReportQueue::Instance().WaitUntilIdle(1000);
    return ok;
}
// Steps the engine as its timer does (every 10 ms, with the messages between)
// until `done` holds; `longestStepMs` keeps the longest single step.
bool StepUntil(MainComponent& view, const std::function<bool()>& done, double timeoutMs, double& longestStepMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
            return false;
        const auto before = juce::Time::getMillisecondCounterHiRes();
        view.Step();
        longestStepMs = std::max(longestStepMs, juce::Time::getMillisecondCounterHiRes() - before);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

// The process's resident size now and at its peak, in KiB, from /proc.
void ResidentKb(long& now, long& peak)
{
    now = peak = -1;
    const auto lines = juce::StringArray::fromLines(juce::File("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
    {
        if (line.startsWith("VmRSS:"))
            now = line.substring(6).trim().getLargeIntValue();
        else if (line.startsWith("VmHWM:"))
            peak = line.substring(6).trim().getLargeIntValue();
    }
}

// The checks against servers that misbehave: the background check of every
// model and a check started by UPDATE, once with replies that never end and
// once with the largest replies the tool accepts (update information full of
// unknown lines, a changelog just under its bound). Prints per round the
// longest message-thread stall and the resident size.
bool RunChecks()
{
    const TemporaryFolder temporary;
    httpstub::HttpStub server;
    if (!server.Start())
        return false;
    setenv("QV_DOWNLOAD_BASE", server.BaseUrl().c_str(), 1);
    setenv("QV_EVENT_URL", server.BaseUrl().c_str(), 1);

    const std::string md5(32, 'a');
    // The version on the pedal: the check ends with "up to date", no alert.
    // Nothing may stand between the MD5 and EOF of an offer that is used: the
    // reply is filled up after its EOF.
    std::string info = "[Veloran Update]\n" + std::string(kOld) + "\nFile:v.bin\nSize:4096\nMD5:" + md5 + "\nEOF\n";
    while (info.size() + 8 < ReplyBounds::kUpdateInfoBytes)
        info += "x\n";
    std::string changelog;
    while (changelog.size() + 64 < ReplyBounds::kChangelogBytes)
        changelog += "- A line of the changelog, as long as a line of notes is.\n";

    LookAndFeelOwner lookAndFeel;
    bool ok = true;
    for (const bool endless : { true, false })
    {
        server.ClearRequests();
        for (const char* model : { "veloran", "glass-moor", "low-tide" })
        {
            const auto files = updateserver::FilesOf(model[0] == 'v' ? 1 : model[0] == 'g' ? 2 : 3);
            httpstub::Reply infoReply, changelogReply;
            infoReply.body = info;
            changelogReply.body = changelog;
            server.SetReply(std::string("/") + files.infoFile, endless ? httpstub::EndlessReply() : infoReply);
            server.SetReply(std::string("/") + files.changelogFile, endless ? httpstub::EndlessReply() : changelogReply);
            httpstub::Reply ref;
            ref.body = server.BaseUrl() + "manual.pdf";
            server.SetReply(std::string("/") + files.refFile, ref);
        }
        server.SetReply("/manual.pdf", httpstub::EndlessReply());
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        temporary.root.getChildFile("home").getChildFile("QuorinVelde").getChildFile("ChangeLogs").deleteRecursively();

        const StallProbe stalls;
        double longestStep = 0;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        {
            BenchView view;
            for (int device = 1; device <= 3; ++device)
                view.GetSettings()->setValue(view.DeviceKey(device) + "_ActiveSerial", "QV-00" + juce::String(device));
            // The check at start: the tool's own, then every model's.
            view.StopEngineTimer();
            ok = StepUntil(view, [&] {
                return server.RequestCount() > 0 && !view.IsFirmwareCheckRunning()
                                   && !view.GetAppSelfUpdate().IsChecking(); },
                      300000, longestStep)
                 && ok;
            // UPDATE for a Veloran on old firmware.
            view.m_nDeviceIndex = 1;
            view.m_deviceVersion.Parse(kOld);
            view.m_nCommState = view.m_nPrevCommState = COMM_STATE_IDLE;
            view.m_nTickCounter = 1; // idle looks for the (absent) port only every 20 ticks
            bool asked = false;
            view.onEntry = [&](int state) { asked = asked || state == COMM_GET_UPDATE_INFO; };
            view.GetUpdate(1, false);
            ok = StepUntil(view, [&] { return asked && view.m_nCommState != COMM_GET_UPDATE_INFO && view.m_nCommState != COMM_STATE_ERROR; },
                      300000, longestStep)
                 && ok;
            view.onEntry = nullptr;
        }
        long now = 0, peak = 0;
        ResidentKb(now, peak);
        std::printf("checks, %s: %s in %.1f s, longest message-thread stall %.0f ms (longest step %.0f ms), "
                    "resident %ld MiB (peak %ld MiB)\n",
                    endless ? "endless replies" : "largest accepted replies", ok ? "ended" : "FAILED",
                    (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, stalls.LongestMs(), longestStep,
                    now / 1024, peak / 1024);
    }
    EventReportQueue::Instance().CancelAll();
    EventReportQueue::Instance().WaitUntilIdle(1000);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    xerrors::InstallLenientXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc >= 2 && std::string(argv[1]) == "checks")
        return RunChecks() ? 0 : 1;
    const size_t size = argc >= 2 ? static_cast<size_t>(std::atol(argv[1])) : 64 * 1024;
    const bool limit = argc >= 3 ? std::string(argv[2]) != "off" : true;
    const bool silentEvents = argc >= 4 && std::string(argv[3]) == "silent-events";
    return Run(size, limit, silentEvents) ? 0 : 1;
}
