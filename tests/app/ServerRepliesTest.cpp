// Servers that misbehave, against the real view and engine: every reply the
// tool reads ends at its bound with a message that says so, without the
// process's memory growing with it; an update check started by UPDATE that
// can't get the update information says why; firmware file names that are not
// one plain name are never asked for, and nothing is flashed.
#include "AppHarness.h"
#include "ModalResponder.h"
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "presets/PresetBank.h"
#include "update/AppSelfUpdate.h"
#include "update/EventLogClient.h"
#include "update/ReplyBounds.h"
#include "update/UpdateStates.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace
{
// The firmware that Connected gives the pedal and that the event case reports. kNew is the version
// the scripted offers and hand-filled update information carry.
constexpr const char* kOld = "v1.04.005.0.master.20210408140335";
constexpr const char* kNew = "v1.06.000.0.master.20240101120000";
// Growth of the process's resident size a bounded reply may cause at most.
constexpr long kGrowthLimitKb = 50 * 1024;

// Records each error as "title|message" instead of opening a dialog, so a case can count and read
// what the user would have been told. Automatic backups report success without writing anything.
class RepliesView : public MainComponent
{
public:
    void ErrorMessage(juce::String title, juce::String message, bool) override { errors.add(title + "|" + message); }
    bool WriteAutomaticBackup() override { return true; }
    juce::StringArray errors;
};

// The process's resident size in KiB, from /proc.
long ResidentKb()
{
    // The VmRSS line reads like "VmRSS:    81234 kB". atol skips the spaces after the 6-character
    // prefix and stops at " kB". If the file or the line is missing, the result is -1; base and
    // peak then both stay -1, and the growth reads 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Samples the resident size every few milliseconds while it lives.
class ResidentWatch
{
public:
    // The members start in declaration order: m_base, then m_peak from it, then m_stop, and the
    // thread last. Run therefore never sees an unset peak or stop flag.
    ResidentWatch() : m_base(ResidentKb()), m_peak(m_base), m_thread([this] { Run(); }) {}
    ~ResidentWatch()
    {
        // The loop exits within one 5 ms sleep plus one read. The join means each case's watch has
        // stopped sampling before the next case starts.
        m_stop = true;
        m_thread.join();
    }
    // The peak is the highest sample, so a spike that was freed again still counts. For example,
    // base 80000 and peak 95000 give 15000 KiB, under the 51200 KiB limit.
    long GrowthKb() const { return m_peak.load() - m_base; }

private:
    void Run()
    {
        while (!m_stop)
        {
            const long now = ResidentKb();
            // Only this thread writes m_peak, so a plain compare-then-store is enough. GrowthKb
            // reads it from the test thread through the atomic.
            if (now > m_peak)
                m_peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const long m_base;
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Only status and body are set; every other Reply field keeps its default.
httpstub::Reply Body(int status, const std::string& body)
{
    httpstub::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

class ServerReplies : public ::testing::Test
{
protected:
    // The stub server, QV_DOWNLOAD_BASE, QV_DEVICE_ROOT and an empty settings file are all in
    // place before the view is made. The engine timer is stopped, so the state machine advances
    // only when a test calls Step.
    ServerReplies()
    {
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde").createDirectory();
        EXPECT_TRUE(server.Start());
        serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(server.BaseUrl()));
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        view = std::make_unique<RepliesView>();
        view->StopEngineTimer();
    }
    // Resets the view explicitly in the destructor body, before the look-and-feel owner,
    // environment and stub server it was built against are destroyed.
    ~ServerReplies() override { view.reset(); }

    // The Veloran on the old firmware, idle, its settings and presets read.
    void Connected()
    {
        // Fakes an idle, connected pedal without any I/O. Every preset slot is initialised for
        // model 1 and marked read. The settings values are set, the device index and kOld version
        // are given, and both comm states are idle. The tick counter of 1 is also used by the
        // settings tests to keep a Step away from its port check.
        auto& bank = view->GetPresetBank();
        for (int i = 0; i < PresetBank::kNumSlots; ++i)
        {
            bank.GetSlot(i)->Init(&bank, 1, true);
            bank.GetSlot(i)->m_bPendingRead = false;
        }
        view->m_bPresetsRead = true;
        view->m_nMidiChannel = 3;
        view->m_nBpmMode = 1;
        view->m_nDryKill = 2;
        view->m_nPingPong = 0;
        view->m_nDeviceIndex = 1;
        view->m_deviceVersion.Parse(kOld);
        view->m_nCommState = view->m_nPrevCommState = COMM_STATE_IDLE;
        view->m_nTickCounter = 1;
    }

    // Runs the state machine as its timer does until `done` holds.
    bool StepUntil(const std::function<bool()>& done)
    {
        // Each pump calls Step once and then tests done, so done is never checked before a first
        // Step. The result is false if kEventWaitMs passes first.
        return qvtest::pumpUntil(
            [&]
            {
                view->Step();
                return done();
            },
            qvtest::kEventWaitMs);
    }

    // The log lines written so far, as one text.
    static juce::String Log() { return apptest::LogFile().loadFileAsString(); }

    httpstub::HttpStub server;
    std::unique_ptr<qvtest::ScopedEnv> serverEnv;
    qvtest::TempFolder deviceRoot { "qvreplies-devroot" };
    // As a member initialiser it runs before the constructor body, so the device root already
    // points at the temporary folder when the view is created.
    qvtest::ScopedEnv deviceRootEnv { "QV_DEVICE_ROOT", deviceRoot.path() };
    LookAndFeelOwner lookAndFeel;
    std::unique_ptr<RepliesView> view;
};

// The error text a bounded read reports; the checks look for it inside the recorded messages.
const juce::String kTooLong = UrlRequestErrors::kTooLong;
} // namespace

TEST_F(ServerReplies, EveryReplyEndsAtItsBoundWithoutTheMemoryGrowing)
{
    // The declared size and MD5 belong to a real 64 KiB image. A download can then end only
    // because the reply runs past what was declared.
    const auto image = updateserver::MakeImage(64 * 1024);
    const auto imageMd5 = juce::MD5(image).toHexString();
    // The tool's own offer: a 100-byte installer.
    const std::string installer(100, 'i');
    // Information for the tool's own update: a 100-byte installer whose MD5 is computed from the
    // very bytes named. The offer itself is therefore well formed, and only the endless installer
    // reply is wrong.
    const auto appInfo = "[QVPlatformUpdater Update]\nv9.00.000.0.master.20300101000000\nFile:QVPlatformUpdater-new.deb\n"
                         "Size:100\nMD5:"
                       + juce::MD5(installer.data(), installer.size()).toHexString().toStdString() + "\n";

    // Asks for the Veloran's update by UPDATE (changelog, then information).
    const auto pressUpdate = [&]
    {
        Connected();
        view->GetUpdate(1, false);
    };
    // Downloads the image of a known offer.
    const auto download = [&](juce::uint32 size)
    {
        // Fills m_updateInfo by hand and enters COMM_CHECK_UPDATE_DATA directly, so the image
        // request is the only one exercised. The size argument lets one case declare more than the
        // flash holds.
        Connected();
        auto& info = view->m_updateInfo;
        info.baseAddress = juce::String(server.BaseUrl());
        info.file = "firmware.bin";
        info.size = size;
        info.md5 = imageMd5;
        info.version = VersionNumber(kNew).ToString();
        view->SetState(COMM_CHECK_UPDATE_DATA, false);
    };
    // Starts true so that the event case passes only if SendEvent really returned false.
    bool eventConfirmed = true;

    struct Case
    {
        const char* name;
        std::function<void()> serve;  // scripts the server
        std::function<void()> start;  // makes the tool ask
        std::function<bool()> ended;  // the request has ended
        std::function<void()> check;  // what the user was told
    };
    const auto alerted = [&] { return !view->errors.isEmpty(); };
    // The returned check captures start by value because it is stored in a Case and run later. It
    // requires exactly one error that begins with start and contains kTooLong.
    const auto saysTooLong = [&](const juce::String& start)
    {
        return [&, start]
        {
            ASSERT_EQ(view->errors.size(), 1);
            EXPECT_TRUE(view->errors[0].startsWith(start)) << view->errors[0];
            EXPECT_TRUE(view->errors[0].contains(kTooLong)) << view->errors[0];
        };
    };
    // For each case, serve scripts the stub, start makes the tool ask, ended is polled after every
    // Step, and check reads what was reported once the request is over.
    const Case cases[] = {
        { "update information, endless", [&] { server.SetReply("/veloran.update", httpstub::EndlessReply()); }, pressUpdate, alerted,
          saysTooLong(UpdateStates::kInfoFailedTitle) },
        { "update information, far too long",
          [&] {
              // Four times the information bound, so the reply is well past the point where
              // reading must stop.
              server.SetReply("/veloran.update",
                              Body(200, "[Veloran Update]\n" + std::string(ReplyBounds::kUpdateInfoBytes * 4, 'u')));
          },
          pressUpdate, alerted, saysTooLong(UpdateStates::kInfoFailedTitle) },
        { "update information, a 2.2 MB error page with status 500",
          [&] { server.SetReply("/veloran.update", Body(500, std::string(2200 * 1000, 'e'))); }, pressUpdate, alerted,
          [&]
          {
              // saysTooLong builds a check; the trailing () runs it at once before the extra
              // status check.
              saysTooLong(UpdateStates::kInfoFailedTitle)();
              EXPECT_TRUE(view->errors[0].contains("500 - Internal Server Error")) << view->errors[0];
          } },
        { "changelog, endless",
          [&]
          {
              // The 404 on the information ends the case with an alert. That the changelog reached
              // its bound shows only in the log line and in changelogFetched staying false.
              server.SetReply("/veloran.changelog", httpstub::EndlessReply());
              server.SetReply("/veloran.update", Body(404, ""));
          },
          pressUpdate, alerted,
          [&]
          {
              EXPECT_FALSE(view->m_updateInfo.changelogFetched);
              EXPECT_TRUE(Log().contains(juce::String("Server response: ") + kTooLong));
          } },
        { "changelog, far too long",
          [&]
          {
              server.SetReply("/veloran.changelog", Body(200, std::string(ReplyBounds::kChangelogBytes * 3, 'c')));
              server.SetReply("/veloran.update", Body(404, ""));
          },
          pressUpdate, alerted, [&] { EXPECT_FALSE(view->m_updateInfo.changelogFetched); } },
        { "manual, endless: only its status is read",
          [&]
          {
              // Publishes a real offer so the firmware check finds an update and goes on to the
              // manual. Only the manual's status is read, so its URL is still kept although its
              // body never ends.
              updateserver::Offer offer;
              offer.version = kNew;
              offer.image = image;
              updateserver::Publish(server, offer);
              server.SetReply("/manuals/veloran.pdf", httpstub::EndlessReply());
          },
          [&]
          {
              view->GetDeviceKeys().LoadUpdateInfo();
              view->CheckAllActiveFirmwareAvailable(true);
          },
          [&]
          {
              // Calling the check with false on every Step drives it on until it stops running.
              view->CheckAllActiveFirmwareAvailable(false);
              return !view->IsFirmwareCheckRunning();
          },
          [&]
          {
              EXPECT_EQ(view->GetDeviceKeys().Values(1).strDocUrl,
                        juce::String(server.BaseUrl()) + "manuals/veloran.pdf");
          } },
        { "image, endless", [&] { server.SetReply("/firmware.bin", httpstub::EndlessReply()); },
          [&] { download(static_cast<juce::uint32>(image.getSize())); }, alerted,
          saysTooLong("Unable to retrieve update file.|") },
        { "image, longer than its Size",
          [&] { server.SetReply("/firmware.bin", Body(200, std::string(4 * 1024 * 1024, 'f'))); },
          [&] { download(static_cast<juce::uint32>(image.getSize())); }, alerted,
          saysTooLong("Unable to retrieve update file.|") },
        { "image, Size larger than the flash", [&] { server.SetReply("/firmware.bin", httpstub::EndlessReply()); },
          [&] { download(ReplyBounds::kFirmwareImageBytes + 1); }, alerted,
          [&]
          {
              // A declared Size one byte over the flash bound is refused from the information
              // alone. The message states the 2097152-byte limit, and the image is never
              // requested.
              ASSERT_EQ(view->errors.size(), 1);
              EXPECT_TRUE(view->errors[0].startsWith("Update error|")) << view->errors[0];
              EXPECT_TRUE(view->errors[0].contains("more than 2097152 bytes")) << view->errors[0];
              EXPECT_EQ(server.RequestCount("/firmware.bin"), 0u) << "refused before the download";
          } },
        { "event reply, endless", [&] { server.SetReply("/", httpstub::EndlessReply()); },
          [&]
          {
              // The client is used directly rather than through the view. Since SendEvent returns
              // its result, the request is over when start returns, and ended can answer true at
              // once.
              EventLogClient client(juce::String(server.BaseUrl()), "veloran", {}, false, false);
              eventConfirmed = client.SendEvent("Start Update", "SN", kOld);
          },
          [] { return true; }, [&] { EXPECT_FALSE(eventConfirmed); } },
        { "installer, endless",
          [&]
          {
              server.SetReply("/QVPlatformUpdater.linux.update", Body(200, appInfo));
              server.SetReply("/QVPlatformUpdater.changelog", Body(200, "notes"));
              server.SetReply("/QVPlatformUpdater-new.deb", httpstub::EndlessReply());
          },
          [&]
          {
              // The check at start finds the offer.
              auto& update = view->GetAppSelfUpdate();
              // Waits for the view's start-up self-update check to find the offer. Only then can
              // DownloadAppUpdate(true) start the download; ended keeps calling it with false
              // until no request is pending.
              ASSERT_TRUE(StepUntil([&] { return !update.IsChecking() && !update.GetOffer().version.IsZero(); }));
              update.DownloadAppUpdate(true);
          },
          [&]
          {
              view->GetAppSelfUpdate().DownloadAppUpdate(false);
              return !view->GetAppSelfUpdate().IsRequestPending();
          },
          saysTooLong("An error has occurred|Unable to retrieve update file.") },
    };

    // Before each case the request log is cleared and any path the case doesn't script answers
    // 404.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        view->errors.clear();
        server.ClearRequests();
        server.SetDefaultReply(Body(404, ""));
        c.serve();
        // Made after serve, so the bodies the stub already holds, such as the 2.2 MB error page,
        // fall into the base and not into the growth.
        const ResidentWatch memory;
        c.start();
        // Ends at its bound, or fails as soon as the memory runs away.
        EXPECT_TRUE(StepUntil([&] { return c.ended() || memory.GrowthKb() > kGrowthLimitKb; })) << "did not end";
        EXPECT_LT(memory.GrowthKb(), kGrowthLimitKb) << "KiB more resident while the reply was read";
        c.check();
        // None of the misbehaving replies may leave an image that could be flashed.
        EXPECT_TRUE(view->m_firmwareImage.isEmpty()) << "nothing to flash";
        // A fresh start for the next case.
        view.reset();
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        view = std::make_unique<RepliesView>();
        view->StopEngineTimer();
    }
}

TEST_F(ServerReplies, UpdateThatCannotGetTheInformationSaysWhy)
{
    // One reply closes the connection without answering. The other sends a valid-looking update
    // text but stops after 20 bytes, so the tool must tell an unreachable server from a broken
    // reply.
    httpstub::Reply dropped;
    dropped.dropConnection = true;
    httpstub::Reply cut = Body(200, "[Veloran Update]\nv1.06.000.0.master.20240101120000\nFile:v.bin\n");
    cut.closeAfterBytes = 20;
    struct Case
    {
        const char* name;
        httpstub::Reply reply;
        const char* reason;
    };
    // The NUL case builds its string with an explicit length of 24, which keeps the NUL after "v1"
    // (and the literal's final one) that a plain C-string constructor would stop at.
    const Case cases[] = {
        { "unreachable", dropped, "The update server could not be reached." },
        { "cut", cut, UrlRequestErrors::kBroken },
        { "HTML page", Body(200, "<html><body>Sign in to this network</body></html>"),
          "The update server's reply could not be understood." },
        { "NUL in the text", Body(200, std::string("[Veloran Update]\nv1\0.06", 24)), UrlRequestErrors::kNulInText },
        { "empty", Body(200, ""), "The update server sent an empty reply." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        view->errors.clear();
        server.SetReply("/veloran.changelog", Body(404, ""));
        server.SetReply("/veloran.update", c.reply);
        // The checks at start have ended.
        ASSERT_TRUE(StepUntil([&] { return !view->GetAppSelfUpdate().IsChecking() && !view->IsFirmwareCheckRunning(); }));
        Connected();
        // Brings the UPDATE button in line with the faked idle connection before it is clicked;
        // the next line asserts that this enabled it.
        view->UpdateStatusUI(COMM_STATE_IDLE);
        ASSERT_TRUE(view->m_btnUpdate->isEnabled());
        view->m_btnUpdate->triggerClick();
        // Waits for the engine to be idle again as well as for the error, so the next case starts
        // from an idle engine.
        ASSERT_TRUE(StepUntil([&] { return !view->errors.isEmpty() && view->m_nCommState == COMM_STATE_IDLE; }));
        ASSERT_EQ(view->errors.size(), 1);
        EXPECT_EQ(view->errors[0], juce::String(UpdateStates::kInfoFailedTitle)
                                       + "|The update information could not be fetched.\n\n" + c.reason
                                       + "\n\nPlease try again later.");
    }
}

TEST_F(ServerReplies, FileNamesThatAreNotOnePlainNameAreNeverAskedFor)
{
    // The names cover a leading dot, the two dot names, a path with a separator, and an empty
    // name.
    const auto image = updateserver::MakeImage(4096);
    const auto md5 = juce::MD5(image).toHexString().toStdString();
    for (const std::string name : { ".hidden", ".", "..", "a/b", "" })
    {
        SCOPED_TRACE(name);
        view->errors.clear();
        server.ClearRequests();
        // Every unscripted path answers with the image, so a request for any of these names would
        // succeed. The request list below is what shows none was made.
        server.SetDefaultReply(Body(200, std::string(static_cast<const char*>(image.getData()), image.getSize())));
        server.SetReply("/veloran.changelog", Body(404, ""));
        server.SetReply("/veloran.update", Body(200, "[Veloran Update]\n" + std::string(kNew) + "\nFile:" + name
                                                         + "\nSize:4096\nMD5:" + md5 + "\nEOF\n"));
        Connected();
        // Clicks OK if the offer is ever shown; Answered staying false proves it never was.
        apptest::ModalResponder responder("Firmware update available",
                                          [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
        view->GetUpdate(1, false);
        ASSERT_TRUE(StepUntil([&] { return !view->errors.isEmpty(); }));
        ASSERT_EQ(view->errors.size(), 1);
        EXPECT_TRUE(view->errors[0].contains("names no usable update file")) << view->errors[0];
        EXPECT_FALSE(responder.Answered()) << "offered";
        // Only changelogs and update information were asked for (the checks
        // at start ask for every model's), never an image nor the base address.
        for (const auto& r : server.Requests())
        {
            const juce::String path(r.path);
            EXPECT_TRUE(path.endsWith(".update") || path.endsWith(".changelog") || path.endsWith(".ref")) << r.path;
        }
        EXPECT_TRUE(view->m_firmwareImage.isEmpty());
        ASSERT_TRUE(StepUntil([&] { return view->m_nCommState == COMM_STATE_IDLE; }));
        // The rejected information leaves no available version stored for model 1.
        EXPECT_TRUE(view->GetDeviceKeys().Values(1).verAvailable.IsZero()) << "no offer kept";
    }
}

// A redirect whose Location is its first header line (the stub sends the
// extra header lines first) is followed for the update information, the
// firmware image and the tool's installer.
TEST_F(ServerReplies, RedirectsWithTheLocationFirstAreFollowed)
{
    const auto redirect = [](const std::string& location)
    {
        // The stub's extra header lines come before its own, so this Location is the reply's first
        // header line.
        httpstub::Reply reply = Body(302, "moved");
        reply.headers.push_back({ "Location", location });
        return reply;
    };
    const auto image = updateserver::MakeImage(4096);
    updateserver::Offer offer;
    offer.version = kNew;
    offer.imageFile = "firmware.bin";
    offer.image = image;
    updateserver::Publish(server, offer);
    // The moved paths carry the real information and image while the direct paths redirect. Three
    // Location forms are covered: "moved/veloran.update" relative, an absolute URL for the image,
    // and "/moved/qvtool_9.deb" from the root.
    server.SetReply("/moved/veloran.update", Body(200, updateserver::InfoText(offer)));
    server.SetReply("/veloran.update", redirect("moved/veloran.update"));
    server.SetReply("/moved/firmware.bin",
                    Body(200, std::string(static_cast<const char*>(image.getData()), image.getSize())));
    server.SetReply("/firmware.bin", redirect(server.BaseUrl() + "moved/firmware.bin"));

    // The information and the image, by UPDATE.
    ASSERT_TRUE(StepUntil([&] { return !view->GetAppSelfUpdate().IsChecking() && !view->IsFirmwareCheckRunning(); }));
    Connected();
    apptest::ModalResponder responder("Firmware update available",
                                      [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    view->GetUpdate(1, false);
    // Stops on either outcome, so a failed redirect shows up as an error instead of a timeout.
    ASSERT_TRUE(StepUntil([&] { return !view->m_firmwareImage.isEmpty() || !view->errors.isEmpty(); }));
    EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    EXPECT_TRUE(responder.Answered()) << "the offer was read through the redirect";
    EXPECT_EQ(view->m_firmwareImage, image);
    // Exactly one request each: the redirect was followed once, with no retry.
    EXPECT_EQ(server.RequestCount("/moved/veloran.update"), 1u);
    EXPECT_EQ(server.RequestCount("/moved/firmware.bin"), 1u);

    // The tool's installer, from a fresh start.
    const std::string installer(3000, 'i');
    server.SetReply("/QVPlatformUpdater.linux.update",
                    Body(200, "[QVPlatformUpdater Update]\nv9.00.000.0.master.20300101000000\nFile:qvtool_9.deb\n"
                              "Size:3000\nMD5:"
                                  + juce::MD5(installer.data(), installer.size()).toHexString().toStdString() + "\n"));
    server.SetReply("/moved/qvtool_9.deb", Body(200, installer));
    server.SetReply("/qvtool_9.deb", redirect("/moved/qvtool_9.deb"));
    // A fresh view runs the start-up self-update check again, now against the installer
    // information scripted above.
    view.reset();
    view = std::make_unique<RepliesView>();
    view->StopEngineTimer();
    auto& update = view->GetAppSelfUpdate();
    ASSERT_TRUE(StepUntil([&] { return !update.IsChecking() && !update.GetOffer().version.IsZero(); }));
    apptest::ModalResponder ready("Quorin Velde Update Tool - update ready",
                                  [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    update.DownloadAppUpdate(true);
    ASSERT_TRUE(StepUntil(
        [&]
        {
            update.DownloadAppUpdate(false);
            return !update.IsRequestPending();
        }));
    EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    EXPECT_TRUE(ready.Answered());
    // The installer is saved in the updates folder under the File name from its information, byte
    // for byte.
    EXPECT_EQ(view->GetAppSettings().UpdatesFolder().getChildFile("qvtool_9.deb").loadFileAsString(),
              juce::String(installer));
}

// With every request of the checks at start stalled, UPDATE is back once the
// first request has reached its bound: the server is not answering, and it is
// asked nothing more.
TEST_F(ServerReplies, WithEveryRequestStalledUpdateIsBackAfterOneRequestsBound)
{
    httpstub::Reply silent;
    // Every request stalls. With connect and stall bounds of 1500 ms, set before the first Step,
    // the start-up checks hit a bound quickly instead of after the default limits.
    silent.stall = true;
    server.SetDefaultReply(silent);
    UrlRequestLimits limits; // one request's bound, shortened
    limits.connectTimeoutMs = 1500;
    limits.stallTimeoutMs = 1500;
    view->GetAppSelfUpdate().SetRequestLimits(limits);

    ASSERT_TRUE(StepUntil(
        [&] { return !view->GetAppSelfUpdate().IsChecking() && !view->IsFirmwareCheckRunning(); }));
    // The pedal, idle (the steps without a port went on scanning).
    Connected();
    view->UpdateStatusUI(COMM_STATE_IDLE);
    EXPECT_TRUE(view->m_btnUpdate->isEnabled());
    EXPECT_EQ(view->m_btnUpdate->getButtonText(), "UPDATE");
    // Without a path, RequestCount counts every request: the single start-up request that went
    // silent is the only one made.
    EXPECT_EQ(server.RequestCount(), 1u) << "asked again after its first silence";
    EXPECT_TRUE(Log().contains(AppSelfUpdate::kServerSilentLine));
}

// A long error page for the image: shown cut, written to the log once and
// only its start.
TEST_F(ServerReplies, AnErrorPageGoesToTheLogOnceAndBounded)
{
    class LoggingView : public RepliesView
    {
    public:
        // AppCommon::ErrorMessage writes the dialog's line to the log before the message is
        // recorded as in RepliesView, so the log holds what a real dialog would have written.
        void ErrorMessage(juce::String title, juce::String message, bool cut) override
        {
            AppCommon::ErrorMessage(title, message, cut); // the dialog's log line
            RepliesView::ErrorMessage(title, message, cut);
        }
    };
    view.reset();
    view = std::make_unique<LoggingView>();
    view->StopEngineTimer();
    ASSERT_TRUE(StepUntil([&] { return !view->GetAppSelfUpdate().IsChecking() && !view->IsFirmwareCheckRunning(); }));

    std::string page;
    // Numbered lines are appended until the page reaches 2 MiB, then it is cut to exactly 2 MiB.
    for (int i = 0; page.size() < 2 * 1024 * 1024; ++i)
        page += "<p>line " + std::to_string(i) + "</p>\n";
    page.resize(2 * 1024 * 1024);
    server.SetReply("/firmware.bin", Body(503, page));
    Connected();
    auto& info = view->m_updateInfo;
    info.baseAddress = juce::String(server.BaseUrl());
    info.file = "firmware.bin";
    // A Size at the flash bound passes the size check, so the request is really made. The MD5 is
    // just 32 characters of the right form, and the 503 ends the download first.
    info.size = ReplyBounds::kFirmwareImageBytes;
    info.md5 = juce::String::repeatedString("a", 32);
    info.version = VersionNumber(kNew).ToString();
    // Only what is written after this point is measured, leaving out the start-up checks' lines.
    const auto logBefore = Log().length();
    view->SetState(COMM_CHECK_UPDATE_DATA, false);
    ASSERT_TRUE(StepUntil([&] { return !view->errors.isEmpty(); }));

    const auto written = Log().substring(logBefore);
    const juce::String firstLine = "<p>line 0</p>";
    EXPECT_EQ(written.indexOf(firstLine), written.lastIndexOf(firstLine)) << "the page is logged once";
    EXPECT_TRUE(written.contains(firstLine));
    // 64 KiB against a 2 MiB page: nearly all of the page is left out of the log.
    EXPECT_LT(written.length(), 64 * 1024) << "the log takes the start of the page only";
}
