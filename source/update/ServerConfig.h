#pragma once
// The one place that names the servers the tool talks to: the download server,
// the beta-code server and the event root of the maker's web server.
//
// Each has a compiled-in address. For tests and demos an environment variable
// can replace it:
//   QV_DOWNLOAD_BASE  download server base address
//   QV_BETA_BASE      beta-code server base address
//   QV_EVENT_URL      event report address
// An override is taken only when it is an "https://" address, or an "http://"
// address of 127.0.0.1 or localhost (any port). Anything else is ignored with
// a log line and the compiled-in address stays in force.
#include <juce_core/juce_core.h>

namespace ServerConfig
{
inline constexpr const char* kDownloadBaseEnv = "QV_DOWNLOAD_BASE";
inline constexpr const char* kBetaBaseEnv = "QV_BETA_BASE";
inline constexpr const char* kEventUrlEnv = "QV_EVENT_URL";

// The compiled-in addresses.
juce::String DefaultDownloadBase(); // root folder of the download server, ends in "/"
juce::String DefaultBetaBase();     // ends in "/quorin/betaCode/"
juce::String DefaultEventUrl();     // root of the maker's web server, ends in "/"

// The addresses in force. The two base addresses always end in "/" so that a
// file name can be appended directly.
juce::String DownloadBase();
juce::String BetaBase();
juce::String EventUrl();

// Server index as the application update keeps it: 0 the download server,
// 1 the beta-code server. Any other index gives an empty text.
juce::String ServerBaseAddress(int index);

// True for "https://host..." and for "http://127.0.0.1[:port][/...]" and
// "http://localhost[:port][/...]". Refuses empty hosts, user-info parts, blanks
// and control characters.
bool IsAcceptedAddress(const juce::String& address);

// The user-manual address given by the server, trimmed, when it is safe to
// keep and to open: a well-formed "https://" address, or an "http://" loopback
// address while the download server itself is a local one (tests, demos).
// Anything else gives an empty text.
juce::String AcceptedDocUrl(const juce::String& address);

// The address in force for one variable: its value when set and accepted,
// else `fallback`. `withTrailingSlash` appends a "/" when the value lacks one.
juce::String ResolveAddress(const char* envName, const juce::String& fallback, bool withTrailingSlash);
} // namespace ServerConfig
