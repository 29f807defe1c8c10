/*
 * Checks ServerConfig's server addresses: the compiled-in bases, the rule deciding which addresses
 * are accepted, environment variables that override a base only when their value passes that rule,
 * and the filter on a manual address sent by the server. Variables are set through
 * qvtest::ScopedEnv and restored when it leaves scope. An empty value counts as no override, so
 * refused or empty values fall back to the compiled-in address.
 */
#include "update/ServerConfig.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

// Empty overrides force the compiled-in values, each https and ending in '/'; ServerBaseAddress
// maps 0 to the download base, 1 to the beta base and 2 to an empty string.
TEST(ServerConfig, CompiledInAddresses)
{
    const qvtest::ScopedEnv noDownloadOverride(ServerConfig::kDownloadBaseEnv, "");
    const qvtest::ScopedEnv noEventOverride(ServerConfig::kEventUrlEnv, "");
    for (const auto& address : { ServerConfig::DownloadBase(), ServerConfig::BetaBase(), ServerConfig::EventUrl() })
    {
        EXPECT_TRUE(address.startsWith("https://")) << address;
        EXPECT_TRUE(address.endsWithChar('/')) << address;
    }
    EXPECT_TRUE(ServerConfig::BetaBase().endsWith("/quorin/betaCode/"));
    EXPECT_EQ(ServerConfig::ServerBaseAddress(0), ServerConfig::DownloadBase());
    EXPECT_EQ(ServerConfig::ServerBaseAddress(1), ServerConfig::BetaBase());
    EXPECT_EQ(ServerConfig::ServerBaseAddress(2), "");
}

TEST(ServerConfig, AcceptedAddresses)
{
    struct Case
    {
        const char* address;
        bool accepted;
    };
    const Case cases[] = {
        { "https://downloads.example.com/", true },
        { "HTTPS://example.com:8443/a/b/", true },
        { "http://127.0.0.1:8080/", true },
        { "http://127.0.0.1", true },
        { "http://localhost/quorin/betaCode/", true },
        { "http://LocalHost:65535/x?y", true },
        { "http://example.com/", false },
        { "http://127.0.0.2/", false },
        { "http://127.0.0.1.example.com/", false },
        { "http://localhost.example.com/", false },
        { "http://localhost@example.com/", false },
        { "http://example.com@127.0.0.1/", false },
        { "https://user@example.com/", false },
        { "http://127.0.0.1:port/", false },
        { "http://127.0.0.1:/", false },
        { "http://[::1]:80/", false },
        { "https://", false },
        { "https:///path", false },
        { "https://exa mple.com/", false },
        { "https://example.com/\n", false },
        { "ftp://example.com/", false },
        { "file:///etc/passwd", false },
        { "//127.0.0.1/", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerConfig::IsAcceptedAddress(c.address), c.accepted) << c.address;
}

// An accepted value becomes the address, with '/' appended to a base lacking one ('.../dl' gives
// '.../dl/') but not to the event URL; a refused or empty value gives the compiled-in default,
// never an empty string.
TEST(ServerConfig, EnvironmentOverrides)
{
    // Cleared for the whole test so the check after the loop sees the default once each case's
    // override is gone.
    const qvtest::ScopedEnv noOverride(ServerConfig::kDownloadBaseEnv, "");
    struct Case
    {
        const char* variable;
        const char* value;
        std::function<juce::String()> get;
        juce::String fallback;
        const char* expected; // nullptr: the compiled-in address
    };
    const Case cases[] = {
        { "QV_DOWNLOAD_BASE", "http://127.0.0.1:5000/dl", ServerConfig::DownloadBase, ServerConfig::DefaultDownloadBase(),
          "http://127.0.0.1:5000/dl/" },
        { "QV_DOWNLOAD_BASE", "https://mirror.example.org/", ServerConfig::DownloadBase,
          ServerConfig::DefaultDownloadBase(), "https://mirror.example.org/" },
        { "QV_DOWNLOAD_BASE", "http://mirror.example.org/", ServerConfig::DownloadBase,
          ServerConfig::DefaultDownloadBase(), nullptr },
        { "QV_BETA_BASE", "http://localhost:9/quorin/betaCode/", ServerConfig::BetaBase, ServerConfig::DefaultBetaBase(),
          "http://localhost:9/quorin/betaCode/" },
        { "QV_BETA_BASE", "http://10.0.0.1/quorin/betaCode/", ServerConfig::BetaBase, ServerConfig::DefaultBetaBase(),
          nullptr },
        { "QV_EVENT_URL", "http://127.0.0.1:7000/events", ServerConfig::EventUrl, ServerConfig::DefaultEventUrl(),
          "http://127.0.0.1:7000/events" },
        { "QV_EVENT_URL", "javascript:alert(1)", ServerConfig::EventUrl, ServerConfig::DefaultEventUrl(), nullptr },
        { "QV_EVENT_URL", "", ServerConfig::EventUrl, ServerConfig::DefaultEventUrl(), nullptr },
    };
    for (const auto& c : cases)
    {
        // Scoped to one iteration, so each case starts without the previous case's value.
        qvtest::ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(c.get(), c.expected != nullptr ? juce::String(c.expected) : c.fallback)
            << c.variable << "=" << c.value;
    }
    // Shows the last download override was removed when its ScopedEnv left scope.
    EXPECT_EQ(ServerConfig::DownloadBase(), ServerConfig::DefaultDownloadBase());
}

// The reply is trimmed and kept only as a single https address, or as plain http on the local
// server named by QV_DOWNLOAD_BASE; anything refused, including embedded spaces, quotes or a
// second line, yields an empty string.
TEST(ServerConfig, UserManualAddressFromTheServer)
{
    struct Case
    {
        const char* reply;
        const char* localServer; // QV_DOWNLOAD_BASE, or null
        const char* kept;
    };
    const Case cases[] = {
        { "https://quorinvelde.com/manuals/veloran.pdf", nullptr, "https://quorinvelde.com/manuals/veloran.pdf" },
        { "  https://quorinvelde.com/m.pdf\r\n", nullptr, "https://quorinvelde.com/m.pdf" },
        { "http://quorinvelde.com/m.pdf", nullptr, "" },
        { "http://127.0.0.1:8080/m.pdf", nullptr, "" },
        { "http://127.0.0.1:8080/m.pdf", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/m.pdf" },
        { "http://example.com/m.pdf", "http://127.0.0.1:8080/", "" },
        { "file:///etc/passwd", nullptr, "" },
        { "javascript:alert(1)", nullptr, "" },
        { "https://example.com/a b.pdf", nullptr, "" },
        { "https://example.com/\"$(reboot)\"", nullptr, "" },
        { "https://example.com/m.pdf\nhttps://evil.example/", nullptr, "" },
        { "<html>404</html>", nullptr, "" },
        { "", nullptr, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        // A null local server becomes an empty value, which counts as no override.
        qvtest::ScopedEnv env(ServerConfig::kDownloadBaseEnv, c.localServer != nullptr ? c.localServer : "");
        EXPECT_EQ(ServerConfig::AcceptedDocUrl(c.reply), c.kept);
    }
}
