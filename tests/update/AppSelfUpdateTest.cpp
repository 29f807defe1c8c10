// The tool's own update against the scripted local server: the check, the
// offer, the installer's download, its checks and where it is written.
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "support/VersionNumber.h"
#include "update/AppSelfUpdate.h"
#include "update/GetUrlThread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

#include <sys/resource.h>

namespace
{
// Upper bound for every pumpUntil wait in this file, TearDown's included: a wait whose condition
// never turns true gives up after this long, and the surrounding ASSERT or EXPECT then fails
// instead of the run hanging.
constexpr int kWaitMs = 60000; // generous: the machine may be busy
// Path of the update information on the release server. The beta form is built by dropping the
// leading slash and prefixing kBetaPrefix, so the beta request arrives at kBetaPrefix followed by
// the rest of this path.
const std::string kInfoPath = "/QVPlatformUpdater.linux.update";
const std::string kChangelogPath = "/QVPlatformUpdater.changelog";
// SetUp appends this, without its leading slash, to the stub's base URL to form the beta server
// address. So every request to server 1 reaches the stub under this prefix, which is how the beta
// test counts requests per server.
const std::string kBetaPrefix = "/quorin/betaCode/";

// Hex MD5 of the raw bytes, computed with JUCE. It fills the MD5 line of the information text, so
// a served installer only passes the checksum test when its bytes are exactly the ones hashed
// here.
std::string Md5Of(const std::string& bytes)
{
    return juce::MD5(bytes.data(), bytes.size()).toHexString().toStdString();
}

// Builds the update information body: a header line, the version line, then File:, Size: and MD5:
// lines, each ended by CR LF. The values are inserted untouched, so cases can pass empty,
// non-numeric, overlong or path-like values and see how the parser and RefuseOffer treat them.
std::string InfoText(const std::string& version, const std::string& file, const std::string& size,
                     const std::string& md5)
{
    return "[QVPlatformUpdater Update]\r\n" + version + "\r\nFile:" + file + "\r\nSize:" + size + "\r\nMD5:" + md5
         + "\r\n";
}

// Shorthand for a stub reply with a status and body. Other Reply fields (delays, trickles,
// cut-offs) keep their defaults unless a test sets them on the result.
httpstub::Reply Body(int status, const std::string& body)
{
    httpstub::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Records what the window would show and answers the offer as told.
class FakeHost : public AppSelfUpdate::Host
{
public:
    // Updates() resolves to home/QuorinVelde/Updates through this folder. The settings file sits
    // at home/selfupdate.settings and is shared by the code under test and the assertions, which
    // read keys such as updateAppFile, installer, uab and the partial-download record from it.
    explicit FakeHost(const juce::File& home) : userDirectory(home.getChildFile("QuorinVelde"))
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "selfupdate";
        options.filenameSuffix = ".settings";
        options.folderName = home.getFullPathName();
        settings = std::make_unique<juce::PropertiesFile>(home.getChildFile("selfupdate.settings"), options);
    }

    // Hands out a raw pointer; FakeHost keeps ownership through the unique_ptr, so the settings
    // live exactly as long as the host.
    juce::PropertiesFile* UpdateSettings() override { return settings.get(); }
    void SetLastUpdateFetch(juce::int64 ms) override { lastFetch = ms; }
    // The only place the "installer" key is written; ExpectSaveRefused checks its absence to tell
    // that no installer was handed on.
    void StoreInstaller(const juce::File& file) override { settings->setValue("installer", file.getFullPathName()); }
    // Server 0 is the release base and any other number the beta base, so GetServer() in the beta
    // test can be read against the paths the stub saw.
    juce::String ServerAddress(int server) override { return server == 0 ? releaseBase : betaBase; }
    // A raw header line; the first test checks that the stub received the value "test" under
    // "user-agent".
    juce::String UserAgentHeader() override { return "User-Agent: test\r\n"; }
    juce::String UserDirectory() override { return userDirectory.getFullPathName(); }
    bool IsBetaMode() override { return beta; }
    bool IsDevelopBuild() override { return false; }
    bool IsRecoveryMode() override { return recovery; }
    bool IsTestAppUpdate() override { return testAppUpdate; }
    // A default-constructed VersionNumber unless a case parses a version into `skipped` before the
    // check.
    VersionNumber SkippedAppVersion() override { return skipped; }
    // The changelog cache is an in-memory map keyed by version text. Tests call ChangelogCached
    // directly to see whether the code stored a changelog.
    bool ChangelogCached(const juce::String& version) override { return changelogs.containsKey(version); }
    void SaveChangelog(const juce::String& version, const juce::String& text) override
    {
        changelogs.set(version, text);
    }
    // StringPairArray's operator[] gives an empty string for a version that was never saved.
    juce::String LoadChangelog(const juce::String& version) override { return changelogs[version]; }
    void LogLine(const juce::String& text) override { console.add(text); }
    // Only the message is kept. progressOpen tracks whether a progress window would be on screen,
    // which tests check after failed checks and when an automatic check is promoted to a
    // user-initiated one.
    void ShowProgress(const juce::String&, const juce::String& message) override
    {
        progress.add(message);
        progressOpen = true;
    }
    void CloseProgressWindow() override { progressOpen = false; }
    // The only setter of shuttingDown; tests read it as "the installer was handed to the
    // shutdown".
    void CloseProgressWindowForShutdown() override
    {
        progressOpen = false;
        shuttingDown = true;
    }
    void AddAppNotification(const juce::String& text, juce::Colour colour) override
    {
        notification = text;
        notificationColour = colour;
    }
    // Clears the recorded text only for the update notification's own name. Tests that seed "left
    // over" therefore see it vanish only if the code removes that notification.
    void RemoveNotification(const juce::String& name) override
    {
        if (name == AppSelfUpdate::kNotificationName)
            notification.clear();
    }
    // Each application check is expected to end with one firmware check. The counter, the
    // server-answering flag and the passed bound let tests check that hand-over, including when it
    // must not contact the server.
    void CheckAllActiveFirmwareAvailable(bool serverAnswering, const UpdateCheckBound& bound) override
    {
        ++firmwareChecks;
        firmwareCheckAsksServer = serverAnswering;
        firmwareCheckBound = bound;
    }
    void ShowAppUpToDateAlert() override { ++upToDateAlerts; }
    void ShowAppCheckFailedAlert(const juce::String& message) override { checkFailedAlerts.add(message); }
    // Returns whatever `answer` holds, 1 unless a test changes it. With that default, every
    // RunDownload in this file goes on to fetch the installer.
    int ShowAppUpdateOffer(const juce::String& version, const juce::String& changelog) override
    {
        offeredVersion = version;
        offeredChangelog = changelog;
        return answer;
    }
    void ShowUpdateReadyAlert(const juce::String& version) override { readyVersion = version; }
    // Title and message are joined with "|" so ExpectSaveRefused can match the title "Update
    // error" by prefix.
    void ErrorMessage(const juce::String& title, const juce::String& message, bool) override
    {
        errors.add(title + "|" + message);
    }
    // Stored without a title, so download errors appear in `errors` exactly as the full text the
    // tests compare against.
    void ShowErrorAlert(const juce::String& text, bool) override { errors.add(text); }
    // Keeps only the last message and the state that follows it.
    void SetErrorState(const juce::String& message, int stateAfter) override
    {
        errorState = message;
        errorStateAfter = stateAfter;
    }
    // Starts at -1 so the first test can tell that kDownloadState was actually set.
    void SetCommStateDirect(int state) override { commState = state; }
    // Kept as an optional so "never set" differs from any file, including an empty one.
    void SetInstallerToLaunch(const juce::File& file) override { installerToLaunch = file; }

    juce::File userDirectory;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::String releaseBase, betaBase;
    bool beta = false, recovery = false, testAppUpdate = false;
    VersionNumber skipped;
    juce::StringPairArray changelogs;
    juce::StringArray console, progress, errors, checkFailedAlerts;
    bool progressOpen = false, shuttingDown = false;
    juce::String notification;
    juce::Colour notificationColour;
    // Starts true, so a test sees false only when a firmware check was told the server is not
    // answering.
    bool firmwareCheckAsksServer = true;
    UpdateCheckBound firmwareCheckBound;
    int firmwareChecks = 0, upToDateAlerts = 0, answer = 1, commState = -1, errorStateAfter = -1;
    juce::String offeredVersion, offeredChangelog, readyVersion, errorState;
    juce::int64 lastFetch = 0;
    std::optional<juce::File> installerToLaunch;
};

class AppSelfUpdateTest : public ::testing::Test
{
protected:
    // The stub must be running before its base URL is read into the two server addresses.
    void SetUp() override
    {
        ASSERT_TRUE(stub.Start());
        host.releaseBase = juce::String(stub.BaseUrl());
        host.betaBase = juce::String(stub.BaseUrl()) + juce::String(kBetaPrefix).substring(1);
    }
    void TearDown() override
    {
        // Waits for the global busy-thread count to reach zero, so no request thread from this
        // test is still running when the fixture's updater, host and temporary folder are
        // destroyed after TearDown.
        stub.Stop();
        EXPECT_TRUE(qvtest::pumpUntil([] { return g_nBusyThreads == 0; }, kWaitMs));
    }

    // Runs a whole check the way the tick does (of `which`, or the fixture's).
    void RunCheck(bool userInitiated = false, AppSelfUpdate* which = nullptr)
    {
        // Lets a test drive a second updater, such as the one whose destruction stands for a quit,
        // through the same loop.
        auto& u = which != nullptr ? *which : update;
        // The first call, with true, starts a check carrying the caller's user flag. Each pump
        // then calls again with false, false, as a periodic tick would, until IsChecking() turns
        // false.
        u.CheckForNewAppUpdate(true, userInitiated);
        ASSERT_TRUE(qvtest::pumpUntil(
            [&] {
                u.CheckForNewAppUpdate(false, false);
                return !u.IsChecking();
            },
            kWaitMs));
    }

    // Offers, downloads and saves; true when the download was started.
    bool RunDownload()
    {
        // With no offer to show, nothing is downloaded and false comes back. Otherwise
        // DownloadAppUpdate(false) is polled until no request is pending. EXPECT_TRUE is used
        // because GoogleTest's ASSERT macros can only appear in functions returning void.
        if (!update.ShowAppUpdateAlert())
            return false;
        EXPECT_TRUE(qvtest::pumpUntil(
            [&] {
                update.DownloadAppUpdate(false);
                return !update.IsRequestPending();
            },
            kWaitMs));
        return true;
    }

    // Registers the information, changelog and installer under one prefix: "/" for the release
    // server, kBetaPrefix for the beta one. Size and MD5 are taken from `bytes`, e.g. 5020 for
    // kInstaller, so the offer matches the served installer unless a test replaces the installer
    // reply afterwards.
    void ServeRelease(const std::string& version, const std::string& file, const std::string& bytes,
                      const std::string& prefix = "/")
    {
        stub.SetReply(prefix + kInfoPath.substr(1),
                      Body(200, InfoText(version, file, std::to_string(bytes.size()), Md5Of(bytes))));
        stub.SetReply(prefix + kChangelogPath.substr(1), Body(200, "What is new in " + version));
        stub.SetReply(prefix + file, Body(200, bytes));
    }

    juce::File Updates() const { return host.userDirectory.getChildFile("Updates"); }

    // One "Update error" shown, and nothing handed on: no key, no launch, no quit.
    void ExpectSaveRefused()
    {
        // An ASSERT failure here returns only from this helper; the calling test goes on, and the
        // failure is still recorded.
        ASSERT_EQ(host.errors.size(), 1);
        EXPECT_TRUE(host.errors[0].startsWith("Update error|")) << host.errors[0];
        EXPECT_FALSE(host.installerToLaunch.has_value());
        EXPECT_FALSE(host.settings->containsKey("installer"));
        EXPECT_FALSE(host.shuttingDown);
    }

    // Members are built in this order and destroyed in reverse: the updater goes first, then the
    // host, the stub and last the folder it all writes into. The updater holds a reference to the
    // host, so that order matters.
    qvtest::TempFolder home { "selfupdate" };
    httpstub::HttpStub stub;
    FakeHost host { home.file() };
    AppSelfUpdate update { host };
};

// The explicit length 20 keeps the bytes after the embedded NUL, which a plain C-string
// constructor would drop. The 5000 'x' bytes bring the total to 5020, which the short-write test
// puts above its 4096-byte limit.
const std::string kInstaller = std::string("installer bytes \x00\x01\x02\xff", 20) + std::string(5000, 'x');
} // namespace

TEST_F(AppSelfUpdateTest, NewerVersionIsOfferedDownloadedCheckedAndHandedToTheShutdown)
{
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    // An automatic check: no up-to-date alert is expected, and the notification text carries the
    // offered version.
    RunCheck();

    EXPECT_EQ(host.notification, "An application update is available (v9.00.000.0.master.20300101000000)");
    EXPECT_EQ(host.notificationColour, juce::Colour(0xFFBFBFBF));
    EXPECT_EQ(host.firmwareChecks, 1) << "the firmware check follows the application check";
    // The offer's file name and a changelog flag are recorded in the settings, and the changelog
    // is cached under the version text.
    EXPECT_EQ(host.settings->getValue("updateAppFile"), "QVPlatformUpdater-9.0.deb");
    EXPECT_EQ(host.settings->getValue("updateAppChangeLog"), "1");
    EXPECT_EQ(host.changelogs["v9.00.000.0.master.20300101000000"], "What is new in v9.00.000.0.master.20300101000000");

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(host.offeredChangelog, "What is new in v9.00.000.0.master.20300101000000");
    // The download moves the communication state to kDownloadState before the file is handed on.
    EXPECT_EQ(host.commState, AppSelfUpdate::kDownloadState);

    const auto saved = Updates().getChildFile("QVPlatformUpdater-9.0.deb");
    ASSERT_TRUE(saved.existsAsFile());
    const auto bytes = qvtest::readBytes(saved);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()), kInstaller);
    EXPECT_EQ(host.settings->getValue("installer"), saved.getFullPathName());
    EXPECT_TRUE(host.settings->getValue("lastAppUpdate").isNotEmpty());
    ASSERT_TRUE(host.installerToLaunch.has_value());
    EXPECT_EQ(*host.installerToLaunch, saved);
    EXPECT_EQ(host.readyVersion, "v9.00.000.0.master.20300101000000");
    EXPECT_TRUE(host.shuttingDown);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.joinIntoString("\n");
    // Only the installer is left in Updates: no temporary file.
    EXPECT_EQ(Updates().findChildFiles(juce::File::findFilesAndDirectories, false).size(), 1);

    // Every request is a POST with the user agent and an empty body.
    const auto requests = stub.Requests();
    // Exactly three requests, in order: information, changelog, installer. The download reuses the
    // offer from the check instead of asking for the information again.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, kInfoPath);
    EXPECT_EQ(requests[1].path, kChangelogPath);
    EXPECT_EQ(requests[2].path, "/QVPlatformUpdater-9.0.deb");
    for (const auto& request : requests)
    {
        EXPECT_EQ(request.method, "POST");
        EXPECT_TRUE(request.body.empty());
        EXPECT_EQ(request.headers.at("user-agent"), "test");
    }
}

TEST_F(AppSelfUpdateTest, SameOrOlderOrSkippedVersionIsNotOffered)
{
    struct Case
    {
        const char* name;
        std::string version;
        bool skipOffer;
    };
    // The same version as the running build, an older one and a newer one the user chose to skip:
    // none of them may produce an offer.
    const Case cases[] = {
        { "same as the running tool", GetBuildVersion().toStdString(), false },
        { "older", "v0.01.000.0.master.20100101000000", false },
        { "newer but skipped", "v9.00.000.0.master.20300101000000", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        stub.ClearRequests();
        // Seeded so the check has to clear it; leaving it would fail the isEmpty check.
        host.notification = "left over";
        // Reset on every case so the skip set for one case cannot leak into the next.
        host.skipped = VersionNumber();
        if (c.skipOffer)
            host.skipped.Parse(juce::String(c.version));
        ServeRelease(c.version, "QVPlatformUpdater-x.deb", kInstaller);
        // User-initiated, so each case is expected to end in the up-to-date alert; 3 cases give
        // the count of 3 checked after the loop.
        RunCheck(true);
        EXPECT_TRUE(host.notification.isEmpty());
        EXPECT_EQ(stub.RequestCount("/QVPlatformUpdater-x.deb"), 0u);
    }
    EXPECT_EQ(host.upToDateAlerts, 3) << "a check the user asked for ends with the up-to-date alert";
}

TEST_F(AppSelfUpdateTest, OffersThatCannotBeCheckedOrSavedSafelyAreRefused)
{
    struct Case
    {
        const char* name;
        std::string file;
        std::string size;
        std::string md5;
        // A default member initializer: most cases leave the version valid and vary only the file,
        // size or MD5.
        std::string version = "v9.00.000.0.master.20300101000000";
    };
    const auto size = std::to_string(kInstaller.size());
    const auto md5 = Md5Of(kInstaller);
    // Each case changes one field of an otherwise matching offer, so any refusal comes from that
    // field alone.
    const Case cases[] = {
        { "parent folder", "../x", size, md5 },
        { "absolute path", "/etc/passwd", size, md5 },
        { "sub-folder", "a/b", size, md5 },
        { "hidden file", ".hidden", size, md5 },
        { "shell characters", "x$(touch y).deb", size, md5 },
        { "two dots", "x..deb", size, md5 },
        { "blank after the colon", " x.deb", size, md5 },
        { "missing size", "x.deb", "", md5 },
        { "size -1", "x.deb", "-1", md5 },
        { "missing MD5", "x.deb", size, "" },
        { "MD5 not hex", "x.deb", size, std::string(32, 'z') },
        { "larger than any installer", "x.deb", "4294967295", md5 },
        { "version banana", "x.deb", size, md5, "banana" },
        { "version and 60 000 characters", "x.deb", size, md5,
          "v9.00.000.0.master.20300101000000" + std::string(60000, '9') },
        { "a name of 10 000 characters", std::string(10000, 'n'), size, md5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        stub.ClearRequests();
        host.notification.clear();
        host.console.clear();
        host.checkFailedAlerts.clear();
        // Only the information reply is changed per case. The request count of 1 below shows that
        // a refused offer fetches neither changelog nor installer.
        stub.SetReply(kInfoPath, Body(200, InfoText(c.version, c.file, c.size, c.md5)));
        RunCheck(true);
        EXPECT_TRUE(host.notification.isEmpty());
        EXPECT_TRUE(host.console.joinIntoString("\n").contains("Application update refused")) << c.name;
        // The alert and the log line say why in a few words, whatever the server sent.
        ASSERT_EQ(host.checkFailedAlerts.size(), 1);
        // Holds even for the 60 000-character version and the 10 000-character name: server text
        // is not passed through whole into the alert or the log.
        EXPECT_LT(host.checkFailedAlerts[0].length(), 400) << host.checkFailedAlerts[0].substring(0, 400);
        for (const auto& line : host.console)
            EXPECT_LT(line.length(), 300) << line.substring(0, 300);
        // Even when asked to go on, nothing more is fetched or written.
        update.ShowAppUpdateAlert();
        qvtest::pumpFor(50);
        update.DownloadAppUpdate(false);
        EXPECT_EQ(stub.RequestCount(), 1u);
        EXPECT_FALSE(host.installerToLaunch.has_value());
        EXPECT_FALSE(host.settings->containsKey("installer"));
    }
    // `y` is the file the shell-characters name would create if it were ever run through a shell.
    EXPECT_FALSE(home.file().getChildFile("y").exists());
    // Updates may be missing or empty, but it may not hold anything written for any of the refused
    // offers.
    EXPECT_FALSE(Updates().exists() && Updates().getNumberOfChildFiles(juce::File::findFilesAndDirectories) > 0);
}

TEST_F(AppSelfUpdateTest, A_NewlineInTheNameEndsTheNameLine)
{
    // Lines split at CR and LF: the rest of the name becomes the size line.
    const auto offer = AppSelfUpdate::ParseAppUpdateInfo(
        "[QVPlatformUpdater Update]\nv9.00.000.0.master.20300101000000\nFile:x\n.deb\nSize:10\nMD5:abc\n");
    // The file name stops at the LF, so ".deb" is left as a line of its own.
    EXPECT_EQ(offer.file, "x");
    // RefuseOffer returning a reason is the refusal this case expects for the shifted lines.
    EXPECT_FALSE(AppSelfUpdate::RefuseOffer(offer).isEmpty());
}

TEST_F(AppSelfUpdateTest, InstallerOfTheWrongSizeOrChecksumIsNotSaved)
{
    struct Case
    {
        const char* name;
        std::string served;
        const char* logLine;
    };
    const Case cases[] = {
        { "short download", kInstaller.substr(0, 100), "<RED>File size mismatch!" },
        { "same size, other bytes", std::string(kInstaller.size(), 'y'), "<RED>Checksum mismatch!" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.console.clear();
        host.errors.clear();
        // Each case restores a matching installer before the check, then swaps only the installer
        // reply. The offer therefore still declares 5020 bytes and the MD5 of kInstaller.
        ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
        RunCheck();
        // 100 bytes against a declared 5020 trip the size check. 5020 bytes of 'y' pass the size
        // check but fail the checksum.
        stub.SetReply("/QVPlatformUpdater-9.0.deb", Body(200, c.served));
        ASSERT_TRUE(RunDownload());
        EXPECT_TRUE(host.console.contains(c.logLine));
        ExpectSaveRefused();
        EXPECT_EQ(host.errorState, "Unable to retrieve update file.");
        // A download failing either check leaves nothing under the installer's final name.
        EXPECT_FALSE(Updates().getChildFile("QVPlatformUpdater-9.0.deb").exists());
    }
}

TEST_F(AppSelfUpdateTest, AnMd5InUpperCaseIsTheSameChecksum)
{
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    // This later SetReply on kInfoPath replaces the one ServeRelease made, so the only difference
    // from a normal release is the case of the MD5 hex digits.
    stub.SetReply(kInfoPath, Body(200, InfoText("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb",
                                                std::to_string(kInstaller.size()),
                                                juce::String(Md5Of(kInstaller)).toUpperCase().toStdString())));
    RunCheck();
    EXPECT_FALSE(host.notification.isEmpty());
    ASSERT_TRUE(RunDownload());
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.joinIntoString("\n");
    const auto saved = Updates().getChildFile("QVPlatformUpdater-9.0.deb");
    ASSERT_TRUE(host.installerToLaunch.has_value());
    EXPECT_EQ(*host.installerToLaunch, saved);
    const auto bytes = qvtest::readBytes(saved);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()), kInstaller);
    EXPECT_TRUE(host.shuttingDown);
}

TEST_F(AppSelfUpdateTest, AFileThatCannotBeWrittenLeavesNoKeyAndNoLaunch)
{
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    RunCheck();
    // A folder in the installer's place: the write fails.
    ASSERT_TRUE(Updates().getChildFile("QVPlatformUpdater-9.0.deb").createDirectory());
    ASSERT_TRUE(RunDownload());
    ExpectSaveRefused();
}

TEST_F(AppSelfUpdateTest, AShortWriteLeavesNoFileNoKeyAndNoLaunch)
{
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    RunCheck();
    // Created beforehand so the file-size limit set below only affects writing the installer, not
    // making the folder.
    ASSERT_TRUE(Updates().createDirectory());

    // A file size limit below the installer's size: the write stops part-way,
    // as on a full disk.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. With it ignored,
    // the write fails instead (POSIX gives EFBIG), so the code under test sees an ordinary write
    // error.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 4096 is below kInstaller's 5020 bytes, so the write stops before the installer is complete.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool started = RunDownload();
    // The old limit and handler are restored before any ASSERT, so a failing assertion cannot
    // leave the whole test process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    ASSERT_TRUE(started);
    ExpectSaveRefused();
    // Not even the temporary download file may remain after the failed write.
    EXPECT_EQ(Updates().findChildFiles(juce::File::findFilesAndDirectories, false).size(), 0);
}

TEST_F(AppSelfUpdateTest, AnExistingInstallerIsReplacedNotAppended)
{
    ASSERT_TRUE(Updates().createDirectory());
    // 9000 bytes is longer than the 5020-byte installer. If the new bytes were appended, or
    // written over the old file without truncating it, the file would stay at 9000 bytes or more
    // instead of exactly 5020.
    ASSERT_TRUE(Updates().getChildFile("QVPlatformUpdater-9.0.deb").replaceWithText(std::string(9000, 'o')));
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    RunCheck();
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Updates().getChildFile("QVPlatformUpdater-9.0.deb").getSize(), static_cast<juce::int64>(kInstaller.size()));
}

TEST_F(AppSelfUpdateTest, BetaServer404FallsBackToTheReleaseServerOnce)
{
    host.beta = true;
    // Nothing on the beta-code server; the release server has the update.
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    RunCheck();
    // Exactly one try at each server: the unset beta path answers 404 and the release path
    // answers. There are no retries and no second round.
    EXPECT_EQ(stub.RequestCount(kBetaPrefix + kInfoPath.substr(1)), 1u);
    EXPECT_EQ(stub.RequestCount(kInfoPath), 1u);
    EXPECT_EQ(update.GetServer(), 0);
    // The server that answered is stored under "uab" as "0", and GetServer() agrees with it.
    EXPECT_EQ(host.settings->getValue("uab"), "0");
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(stub.RequestCount("/QVPlatformUpdater-9.0.deb"), 1u) << "the installer comes from the server that answered";
    EXPECT_TRUE(host.installerToLaunch.has_value());

    // The beta-code server's own release: fetched from there.
    stub.ClearRequests();
    // With a release under the beta prefix, the beta server answers first. The check stays there,
    // and the release information is never requested.
    ServeRelease("v9.10.000.0.beta.20300101000000", "QVPlatformUpdater-9.1.deb", kInstaller, kBetaPrefix);
    RunCheck();
    EXPECT_EQ(update.GetServer(), 1);
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(stub.RequestCount(kBetaPrefix + "QVPlatformUpdater-9.1.deb"), 1u);
    EXPECT_EQ(stub.RequestCount(kInfoPath), 0u);

    // A beta 404 and a release 404: one try each, then the check has failed.
    stub.ClearRequests();
    stub.SetReply(kBetaPrefix + kInfoPath.substr(1), Body(404, ""));
    stub.SetReply(kInfoPath, Body(404, ""));
    RunCheck();
    // Both servers answering 404 costs exactly two requests. The failed check clears the recorded
    // file name.
    EXPECT_EQ(stub.RequestCount(), 2u);
    EXPECT_EQ(host.settings->getValue("updateAppFile"), "");
}

TEST_F(AppSelfUpdateTest, DownloadErrorsCarryTheStatusText)
{
    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    RunCheck();

    stub.SetReply("/QVPlatformUpdater-9.0.deb", Body(500, "backend down"));
    ASSERT_TRUE(RunDownload());
    ASSERT_EQ(host.errors.size(), 1);
    // For a 500, the alert is the status sentence, "Please try again later." and, after a blank
    // line, the server's body. The error state keeps only the status sentence and moves on to
    // state 3.
    EXPECT_EQ(host.errors[0], "An error was received from the update server (500 - Internal Server Error).\n"
                              "Please try again later.\n\nbackend down");
    EXPECT_EQ(host.errorState, "An error was received from the update server (500 - Internal Server Error).");
    EXPECT_EQ(host.errorStateAfter, 3);

    host.errors.clear();
    stub.SetReply("/QVPlatformUpdater-9.0.deb", Body(404, ""));
    ASSERT_TRUE(RunDownload());
    ASSERT_EQ(host.errors.size(), 1);
    // A 404 with an empty body gives the same first two lines with nothing appended. The console
    // gets the status text in red. Here the error state carries only the second sentence.
    EXPECT_EQ(host.errors[0],
              "An error was received from the update server (404 - File Not Found).\nPlease try again later.");
    EXPECT_TRUE(host.console.contains("<RED>404 - File Not Found"));
    EXPECT_EQ(host.errorState, "Please try again later.");
    EXPECT_FALSE(host.installerToLaunch.has_value());
}

TEST_F(AppSelfUpdateTest, ChangelogIsCachedOnlyFromA200AndNotFetchedAgain)
{
    stub.SetReply(kInfoPath, Body(200, InfoText("v9.00.000.0.master.20300101000000", "x.deb",
                                                 std::to_string(kInstaller.size()), Md5Of(kInstaller))));
    // An error page with status 500 must not be stored as the changelog. The test also expects the
    // offer to survive without one.
    stub.SetReply(kChangelogPath, Body(500, "<html>error page</html>"));
    RunCheck();
    EXPECT_FALSE(host.ChangelogCached("v9.00.000.0.master.20300101000000"));
    EXPECT_FALSE(update.HasChangelog());
    EXPECT_FALSE(host.notification.isEmpty()) << "the check still finishes";

    stub.SetReply(kChangelogPath, Body(200, "notes"));
    RunCheck();
    EXPECT_EQ(host.changelogs["v9.00.000.0.master.20300101000000"], "notes");
    stub.ClearRequests();
    // The third check finds the version's changelog cached, so it makes no changelog request, yet
    // HasChangelog() is true.
    RunCheck();
    EXPECT_EQ(stub.RequestCount(kChangelogPath), 0u);
    EXPECT_TRUE(update.HasChangelog());
}

TEST_F(AppSelfUpdateTest, RepliesWithoutTheHeaderOrFailedRequestsClearTheRecord)
{
    struct Case
    {
        const char* name;
        httpstub::Reply reply;
        const char* reason; // part of what the user is told when they asked for the check
    };
    // The connection is dropped before any reply is sent.
    httpstub::Reply dropped;
    dropped.dropConnection = true;
    httpstub::Reply cut = Body(200, InfoText("v9.00.000.0.master.20300101000000", "x.deb", "10", std::string(32, 'a')));
    // The connection closes after 20 bytes, well before the information text ends.
    cut.closeAfterBytes = 20;
    const Case cases[] = {
        { "no header", Body(200, "<html>hello</html>"), "could not be understood" },
        { "server error", Body(500, "oops"), "(500 - Internal Server Error)" },
        { "not found", Body(404, ""), "(404 - File Not Found)" },
        { "dropped connection", dropped, "could not be reached" },
        { "cut short", cut, "Error: the reply ended early." },
        { "unusable offer", Body(200, InfoText("v9.00.000.0.master.20300101000000", "../x.deb", "10", std::string(32, 'a'))),
          "names no usable installer: \"../x.deb\"" },
    };
    // Every case runs both as an automatic check and as one the user asked for. Only the alert
    // differs between the two.
    for (const bool userInitiated : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + (userInitiated ? " (asked for)" : " (automatic)"));
            host.checkFailedAlerts.clear();
            // Stale values are seeded each round so the test can see a failed check clear the
            // record while leaving the notification alone.
            host.settings->setValue("updateAppFile", "stale.deb");
            host.notification = "kept";
            const int firmwareChecks = host.firmwareChecks;
            stub.SetReply(kInfoPath, c.reply);
            RunCheck(userInitiated);
            EXPECT_EQ(host.settings->getValue("updateAppFile"), "");
            // A failed check also resets the stored offered version to this text.
            EXPECT_EQ(host.settings->getValue("updateAppVersion"), "v0.0.0.0.UNDEF.0");
            EXPECT_EQ(host.notification, "kept") << "a failed check leaves the notification as it was";
            EXPECT_FALSE(host.progressOpen);
            EXPECT_EQ(host.firmwareChecks, firmwareChecks + 1) << "the firmware check follows";
            if (userInitiated)
            {
                // The user is told that the check could not be done, and why.
                ASSERT_EQ(host.checkFailedAlerts.size(), 1);
                EXPECT_TRUE(host.checkFailedAlerts[0].startsWith(
                    "The Quorin Velde Update Tool could not check for a new version.\n\n"));
                EXPECT_TRUE(host.checkFailedAlerts[0].contains(c.reason)) << host.checkFailedAlerts[0];
                EXPECT_TRUE(host.checkFailedAlerts[0].endsWith("\n\nPlease try again later."));
            }
            else
            {
                EXPECT_TRUE(host.checkFailedAlerts.isEmpty()) << "an automatic check fails quietly";
            }
        }
    }
    EXPECT_EQ(host.upToDateAlerts, 0) << "a failed check never says up to date";
}

TEST_F(AppSelfUpdateTest, EveryRequestIsBoundedInTimeAndSize)
{
    UrlRequestLimits limits;
    // Connect and stall bounds are longer than the overall limit, so a reply that keeps arriving,
    // but slowly, can only be stopped by the 1500 ms total.
    limits.connectTimeoutMs = 5000;
    limits.stallTimeoutMs = 5000;
    limits.totalTimeoutMs = 1500;
    update.SetRequestLimits(limits);

    const std::string version = "v9.00.000.0.master.20300101000000";
    const std::string good = InfoText(version, "QVPlatformUpdater-9.0.deb", std::to_string(kInstaller.size()),
                                      Md5Of(kInstaller));
    // 20 bytes every 200 ms, for ever.
    const auto drip = [](const std::string& body)
    {
        httpstub::Reply reply = Body(200, body);
        // At 20 bytes per 200 ms, about seven chunks, roughly 150 bytes, arrive within 1500 ms. No
        // gap ever reaches the 5000 ms stall bound, so only the time limit applies.
        reply.trickleIntervalMs = 200;
        reply.trickleBytes = 20;
        reply.trickleForever = true;
        return reply;
    };
    // No end and no length: as fast as the connection goes.
    const auto endless = []
    {
        // 4096 bytes every millisecond fills any size bound long before 1500 ms, so this case is
        // expected to end in kTooLong.
        httpstub::Reply reply = Body(200, std::string(4096, 'z'));
        reply.trickleIntervalMs = 1;
        reply.trickleBytes = 4096;
        reply.trickleForever = true;
        return reply;
    };
    // A header and an offer, then far more than update information ever holds.
    const std::string oversizeInfo = good + std::string(AppSelfUpdate::kInfoMaxBytes, '#');

    struct Case
    {
        const char* name;
        httpstub::Reply info;
        httpstub::Reply installer; // fetched only when the check found the offer
        const char* error;
    };
    const Case cases[] = {
        { "info drips for ever", drip(good), Body(200, kInstaller), UrlRequestErrors::kTimeLimit },
        { "info far too long", Body(200, oversizeInfo), Body(200, kInstaller), UrlRequestErrors::kTooLong },
        { "installer drips for ever", Body(200, good), drip(kInstaller), UrlRequestErrors::kTimeLimit },
        { "installer endless", Body(200, good), endless(), UrlRequestErrors::kTooLong },
        { "installer longer than its Size", Body(200, good), Body(200, kInstaller + std::string(1 << 20, 'x')),
          UrlRequestErrors::kTooLong },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.checkFailedAlerts.clear();
        host.errors.clear();
        host.errorState.clear();
        host.notification.clear();
        stub.SetReply(kInfoPath, c.info);
        stub.SetReply(kChangelogPath, Body(200, "notes"));
        stub.SetReply("/QVPlatformUpdater-9.0.deb", c.installer);
        const int firmwareChecks = host.firmwareChecks;

        RunCheck(true);
        EXPECT_EQ(host.firmwareChecks, firmwareChecks + 1) << "the firmware check follows";
        // Information cases fail during the check, leave no notification and raise one alert.
        // Installer cases get an offer and fail only in the download, so the branch follows
        // whichever stage hit the bound.
        if (host.notification.isEmpty())
        {
            // The check itself ran into the bound.
            ASSERT_EQ(host.checkFailedAlerts.size(), 1);
            EXPECT_TRUE(host.checkFailedAlerts[0].contains(c.error)) << host.checkFailedAlerts[0];
            continue;
        }
        ASSERT_TRUE(RunDownload());
        ASSERT_EQ(host.errors.size(), 1);
        // The download alert is a fixed two-line opening, a blank line, then the bound's error
        // text.
        EXPECT_EQ(host.errors[0], juce::String("Unable to retrieve update file.\nPlease try again later.\n\n") + c.error);
        EXPECT_EQ(host.errorState, "Unable to retrieve update file.");
        EXPECT_FALSE(host.installerToLaunch.has_value());
        EXPECT_FALSE(Updates().getChildFile("QVPlatformUpdater-9.0.deb").exists());
        // A download stopped by a bound removes its temporary file as well as the final one.
        EXPECT_EQ(Updates().findChildFiles(juce::File::findFilesAndDirectories, false).size(), 0)
            << "nothing of a failed download is left";
    }
}

TEST_F(AppSelfUpdateTest, TheOverallTimeLimitEndsADripTheSizeBoundCannotCatch)
{
    // Every request carries the overall limit unless a test shortens it.
    EXPECT_EQ(update.RequestLimits().totalTimeoutMs, AppSelfUpdate::kRequestLimitMs);

    // The default connect and stall bounds, only the overall limit shortened:
    // one byte every 100 ms would take hours to pass any size bound.
    auto limits = update.RequestLimits();
    // Only the overall limit is shortened; the default connect and stall bounds stay.
    limits.totalTimeoutMs = 1500;
    update.SetRequestLimits(limits);
    httpstub::Reply drip = Body(200, "[QVPlatformUpdater Update]\r\n");
    // At one byte per 100 ms, 1500 ms brings about 15 bytes. Reaching kInfoMaxBytes would take
    // kInfoMaxBytes tenths of a second, so only the overall limit can end this reply.
    drip.trickleIntervalMs = 100;
    drip.trickleBytes = 1;
    drip.trickleForever = true;

    stub.SetReply(kInfoPath, drip);
    RunCheck(true);
    ASSERT_EQ(host.checkFailedAlerts.size(), 1);
    EXPECT_TRUE(host.checkFailedAlerts[0].contains(UrlRequestErrors::kTimeLimit)) << host.checkFailedAlerts[0];

    ServeRelease("v9.00.000.0.master.20300101000000", "QVPlatformUpdater-9.0.deb", kInstaller);
    RunCheck();
    // The same drip is then served as the installer, so the download must also end on the time
    // limit.
    stub.SetReply("/QVPlatformUpdater-9.0.deb", drip);
    ASSERT_TRUE(RunDownload());
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].endsWith(UrlRequestErrors::kTimeLimit)) << host.errors[0];
    EXPECT_FALSE(host.installerToLaunch.has_value());
}

TEST_F(AppSelfUpdateTest, AChangelogCutShortIsNotCachedAndIsFetchedAgain)
{
    const std::string version = "v9.00.000.0.master.20300101000000";
    stub.SetReply(kInfoPath, Body(200, InfoText(version, "x.deb", std::to_string(kInstaller.size()), Md5Of(kInstaller))));
    httpstub::Reply cut = Body(200, std::string(4000, 'n'));
    // Only 100 of 4000 bytes arrive before the connection closes.
    cut.closeAfterBytes = 100;
    stub.SetReply(kChangelogPath, cut);
    RunCheck();
    EXPECT_FALSE(host.ChangelogCached(version));
    EXPECT_FALSE(update.HasChangelog());
    EXPECT_FALSE(host.notification.isEmpty()) << "the check still finishes";

    stub.SetReply(kChangelogPath, Body(200, "notes"));
    stub.ClearRequests();
    RunCheck();
    // The cut changelog was not cached, so the next check asks for it once more and now stores the
    // complete text.
    EXPECT_EQ(stub.RequestCount(kChangelogPath), 1u);
    EXPECT_EQ(host.changelogs[version], "notes");
}

TEST_F(AppSelfUpdateTest, RecoveryModeRunsNoCheck)
{
    ServeRelease("v9.00.000.0.master.20300101000000", "x.deb", kInstaller);
    host.recovery = true;
    // In recovery mode even a user-initiated start makes no request, leaves IsChecking() false and
    // runs no firmware check.
    update.CheckForNewAppUpdate(true, true);
    EXPECT_FALSE(update.IsChecking());
    EXPECT_EQ(stub.RequestCount(), 0u);
    EXPECT_EQ(host.firmwareChecks, 0);
}

TEST_F(AppSelfUpdateTest, AnAutomaticCheckBecomesUserInitiatedWhenAskedDuringIt)
{
    // The offer carries the running build's version, so the check ends as up to date. The 300 ms
    // delay keeps the check running while the second call arrives.
    httpstub::Reply slow = Body(200, InfoText(GetBuildVersion().toStdString(), "x.deb",
                                              std::to_string(kInstaller.size()), Md5Of(kInstaller)));
    slow.delayMs = 300;
    stub.SetReply(kInfoPath, slow);
    stub.SetReply(kChangelogPath, Body(200, "notes"));
    update.CheckForNewAppUpdate(true, false);
    EXPECT_FALSE(host.progressOpen);
    // A user request arriving mid-check promotes the running check instead of starting another.
    // The progress window opens and the check will end with the up-to-date alert.
    update.CheckForNewAppUpdate(false, true);
    EXPECT_TRUE(host.progressOpen);
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] {
            update.CheckForNewAppUpdate(false, false);
            return !update.IsChecking();
        },
        kWaitMs));
    EXPECT_EQ(host.upToDateAlerts, 1);
    EXPECT_FALSE(host.progressOpen);
}

// A request of the check that times out means the server is not answering:
// the check ends there, and the firmware check that follows asks the server
// nothing. A server that answers, even with an error, is asked on.
TEST_F(AppSelfUpdateTest, ATimedOutRequestEndsTheChecksThere)
{
    // The stub sends nothing after a stall, so these 1000 ms bounds decide when a silent server
    // counts as not answering.
    UrlRequestLimits limits;
    limits.connectTimeoutMs = 1000;
    limits.stallTimeoutMs = 1000;
    update.SetRequestLimits(limits);
    const std::string version = "v9.00.000.0.master.20300101000000";
    const std::string good = InfoText(version, "QVPlatformUpdater-9.0.deb", std::to_string(kInstaller.size()),
                                      Md5Of(kInstaller));
    httpstub::Reply silent;
    silent.stall = true;
    httpstub::Reply silentMidway = Body(200, good);
    // The reply stops after 20 bytes and then sends nothing more, so the stall starts partway
    // through the information.
    silentMidway.stallAfterBytes = 20;
    httpstub::Reply dropped;
    dropped.dropConnection = true;

    struct Case
    {
        const char* name;
        httpstub::Reply info, changelog;
        bool offered;
        bool askedOn;
    };
    const Case cases[] = {
        { "information silent", silent, Body(200, "notes"), false, false },
        { "information silent midway", silentMidway, Body(200, "notes"), false, false },
        { "changelog silent", Body(200, good), silent, true, false },
        { "information not found", Body(404, ""), Body(200, "notes"), false, true },
        { "connection dropped", dropped, Body(200, "notes"), false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.console.clear();
        host.notification.clear();
        stub.SetReply(kInfoPath, c.info);
        stub.SetReply(kChangelogPath, c.changelog);
        const int firmwareChecks = host.firmwareChecks;
        RunCheck();
        EXPECT_EQ(host.firmwareChecks, firmwareChecks + 1);
        EXPECT_EQ(host.firmwareCheckAsksServer, c.askedOn);
        // The "not answering" line is logged exactly when the firmware check is told not to ask
        // the server: after stalls, not after a 404 or a dropped connection.
        EXPECT_EQ(host.console.contains(AppSelfUpdate::kServerSilentLine), !c.askedOn)
            << host.console.joinIntoString("\n");
        EXPECT_EQ(host.notification.isNotEmpty(), c.offered) << "an offer read whole is kept";
    }
}

// Every request keeps to its own limits (the reply trickles in, never
// stalling), yet the check ends at its own bound: logged, and the firmware
// check that follows is handed the passed bound and asks the server nothing.
// An offer read whole before the bound is kept, without its changelog.
TEST_F(AppSelfUpdateTest, TheCheckEndsAtItsOwnBoundThoughNoRequestStalls)
{
    // Bounds the whole check, across its requests, to 1500 ms, while each request keeps its own
    // limits.
    update.SetWholeCheckMs(1500);
    const std::string version = "v9.00.000.0.master.20300101000000";
    const std::string good = InfoText(version, "QVPlatformUpdater-9.0.deb", std::to_string(kInstaller.size()),
                                      Md5Of(kInstaller));
    // A byte every 5 s: no stall, no time-out of the request's own.
    const auto trickle = [](int status, const std::string& body)
    {
        httpstub::Reply reply = Body(status, body);
        // Five seconds between bytes is longer than the whole-check bound, so the check ends at
        // its bound before the next byte arrives.
        reply.trickleIntervalMs = 5000;
        return reply;
    };
    struct Case
    {
        const char* name;
        httpstub::Reply info, changelog;
        bool offered;
    };
    const Case cases[] = {
        { "information trickles", trickle(404, "gone"), Body(200, "notes"), false },
        { "changelog trickles", Body(200, good), trickle(200, "notes"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.console.clear();
        host.notification.clear();
        host.checkFailedAlerts.clear();
        stub.SetReply(kInfoPath, c.info);
        stub.SetReply(kChangelogPath, c.changelog);
        const int firmwareChecks = host.firmwareChecks;
        RunCheck(true);
        EXPECT_EQ(host.firmwareChecks, firmwareChecks + 1);
        EXPECT_FALSE(host.firmwareCheckAsksServer);
        EXPECT_TRUE(host.firmwareCheckBound.HasPassed());
        EXPECT_TRUE(host.console.contains(UpdateCheckBound::kEndedLine)) << host.console.joinIntoString("\n");
        EXPECT_EQ(host.notification.isNotEmpty(), c.offered);
        // A whole offer read before the bound leaves no alert. A check that ended with nothing
        // read raises one alert, since it was user-initiated.
        EXPECT_EQ(host.checkFailedAlerts.size(), c.offered ? 0 : 1);
        // In both cases the changelog was not read in time, so nothing is cached.
        EXPECT_FALSE(host.ChangelogCached(version));
    }
}

// An installer is written under a temporary name while it arrives; a quit
// during the download leaves no such file, and the start removes the one a
// kill left: only the file the tool recorded, only as the regular file it
// writes in Updates. The user's files there, and links, stay.
TEST_F(AppSelfUpdateTest, NoPartialInstallerOutlivesItsDownload)
{
    const std::string file = "QVPlatformUpdater-9.0.deb";
    ServeRelease("v9.00.000.0.master.20300101000000", file, kInstaller);
    httpstub::Reply drip = Body(200, kInstaller);
    drip.trickleIntervalMs = 100;
    // 200 bytes every 100 ms needs about 26 intervals, roughly 2.5 s, for 5020 bytes. That leaves
    // time to see the temporary file grow and to quit in the middle.
    drip.trickleBytes = 200;
    stub.SetReply("/" + file, drip);
    const auto partial = Updates().getChildFile(".download-" + file);
    {
        // A second updater of its own, so that leaving this block destroys it while the download
        // is still running, with the fixture's updater untouched.
        AppSelfUpdate quitting(host);
        RunCheck(false, &quitting);
        ASSERT_TRUE(quitting.ShowAppUpdateAlert());
        ASSERT_TRUE(qvtest::pumpUntil([&] { return partial.getSize() > 0; }, kWaitMs)) << "the download is under way";
        // While the download runs, the settings record the full path of the temporary file; this
        // record is what RemovePartialDownload reads on the next start.
        EXPECT_EQ(host.settings->getValue(AppSelfUpdate::kPartialDownloadKey), partial.getFullPathName());
    } // the quit
    EXPECT_FALSE(partial.exists());
    EXPECT_EQ(Updates().findChildFiles(juce::File::findFilesAndDirectories, false).size(), 0);

    // What a kill leaves beside the user's own files.
    const qvtest::TempFolder elsewhere { "qvtest-elsewhere" };
    const auto target = elsewhere.file().getChildFile("target.txt");
    ASSERT_TRUE(target.replaceWithText("the user's file"));
    // Makes a symbolic link in Updates that points at the user's file outside it, replacing any
    // entry of that name.
    const auto link = [&](const juce::String& name)
    {
        const auto at = Updates().getChildFile(name);
        EXPECT_TRUE(target.createSymbolicLink(at, true));
        return at;
    };
    struct Case
    {
        const char* name;
        std::function<juce::File()> make; // the entry in Updates
        bool recorded;                    // its path is the record
        bool removed;
    };
    // Only the first case may be removed: recorded, a regular file, inside Updates and under the
    // partial name. Each other case breaks exactly one of these conditions.
    const Case cases[] = {
        { "the recorded partial file", [&] { partial.replaceWithText("half an installer"); return partial; }, true, true },
        { "another partial name", [&] { auto f = Updates().getChildFile(".download-other.deb"); f.replaceWithText("half"); return f; },
          false, false },
        { "the user's notes", [&] { auto f = Updates().getChildFile(".download-my-notes.txt"); f.replaceWithText("notes"); return f; },
          false, false },
        { "the user's link", [&] { return link(".download-link"); }, false, false },
        { "a recorded link", [&] { return link(".download-" + juce::String(file)); }, true, false },
        { "a recorded file outside Updates",
          [&] { auto f = elsewhere.file().getChildFile(".download-x.deb"); f.replaceWithText("half"); return f; }, true, false },
        { "a whole installer", [&] { auto f = Updates().getChildFile(file); f.replaceWithText("an installer"); return f; },
          true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto entry = c.make();
        // A link is accepted even if exists() does not report it, since the check may follow the
        // link.
        ASSERT_TRUE(entry.exists() || entry.isSymbolicLink());
        if (c.recorded)
            host.settings->setValue(AppSelfUpdate::kPartialDownloadKey, entry.getFullPathName());
        // Runs the start-up cleanup with the shared settings and the Updates folder it may touch.
        AppSelfUpdate::RemovePartialDownload(*host.settings, Updates());
        EXPECT_EQ(!entry.exists() && !entry.isSymbolicLink(), c.removed);
        // The link's target outside Updates must survive every case; deleting through a link would
        // remove it.
        EXPECT_TRUE(target.existsAsFile()) << "removed through a link";
        // The record is dropped whether or not its entry was removed, so a later start does not
        // try again.
        EXPECT_FALSE(host.settings->containsKey(AppSelfUpdate::kPartialDownloadKey)) << "the record is forgotten";
        // Removes what the case made, the link itself for link cases, so the next case starts
        // without it.
        entry.deleteFile();
    }
}
