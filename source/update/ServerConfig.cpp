#include "update/ServerConfig.h"

#include "support/DebugLogger.h"
#include "support/Launcher.h"

#include <cstdlib>

namespace ServerConfig
{
juce::String DefaultDownloadBase() { return "https://downloads.quorinvelde.com/"; }
juce::String DefaultBetaBase() { return "https://beta.quorinvelde.com/quorin/betaCode/"; }
juce::String DefaultEventUrl() { return "https://www.quorinvelde.com/"; }

juce::String DownloadBase() { return ResolveAddress(kDownloadBaseEnv, DefaultDownloadBase(), true); }
juce::String BetaBase() { return ResolveAddress(kBetaBaseEnv, DefaultBetaBase(), true); }
// The event address gets no trailing slash added, unlike the two bases.
juce::String EventUrl() { return ResolveAddress(kEventUrlEnv, DefaultEventUrl(), false); }

juce::String ServerBaseAddress(int index)
{
    // Index 0 is the download base and 1 is the beta base. Any other index gives an empty string.
    switch (index)
    {
    case 0: return DownloadBase();
    case 1: return BetaBase();
    default: return {};
    }
}

namespace
{
bool IsLoopbackAuthority(const juce::String& authority)
{
    const auto host = authority.upToFirstOccurrenceOf(":", false, false);
    if (host != "127.0.0.1" && !host.equalsIgnoreCase("localhost"))
        return false;
    if (!authority.containsChar(':'))
        return true;
    const auto port = authority.fromFirstOccurrenceOf(":", false, false);
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly("0123456789");
}
} // namespace

bool IsAcceptedAddress(const juce::String& address)
{
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Spaces, control characters and DEL anywhere in the address refuse it, so none can hide
        // inside the host or the path.
        if (c <= 0x20 || c == 0x7f)
            return false;
    }

    const bool https = address.startsWithIgnoreCase("https://");
    const bool http = address.startsWithIgnoreCase("http://");
    if (!https && !http)
        return false;

    const auto rest = address.fromFirstOccurrenceOf("://", false, false);
    const int end = rest.indexOfAnyOf("/?#");
    const auto authority = end < 0 ? rest : rest.substring(0, end);
    // An "@" would allow user information before the real host, and a leading ":" means the host
    // is empty.
    if (authority.isEmpty() || authority.containsChar('@') || authority.startsWithChar(':'))
        return false;

    return https || IsLoopbackAuthority(authority);
}

juce::String AcceptedDocUrl(const juce::String& address)
{
    const auto trimmed = address.trim();
    if (!IsAcceptedAddress(trimmed) || !Launcher::IsSafeWebAddress(trimmed))
        return {};
    // A plain http address is returned only when the download base itself is http, which can only
    // be a loopback override.
    if (trimmed.startsWithIgnoreCase("https://") || DownloadBase().startsWithIgnoreCase("http://"))
        return trimmed;
    return {};
}

juce::String ResolveAddress(const char* envName, const juce::String& fallback, bool withTrailingSlash)
{
    const char* raw = std::getenv(envName);
    // An unset or empty variable silently gives the default.
    if (raw == nullptr || *raw == 0)
        return fallback;

    auto value = juce::String::fromUTF8(raw);
    if (!IsAcceptedAddress(value))
    {
        // The refused value is logged and the default is used, so a bad override never takes
        // effect.
        DebugLogger::Log(juce::String(envName) + " ignored (only https, or http to 127.0.0.1/localhost): " + value);
        return fallback;
    }
    if (withTrailingSlash && !value.endsWithChar('/'))
        value << "/";
    return value;
}
} // namespace ServerConfig
