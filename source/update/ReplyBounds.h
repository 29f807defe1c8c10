#pragma once
// How much of each server reply the tool takes. Every reply is read into
// memory or a file up to its bound and no further; a longer one ends the
// request with UrlRequestErrors::kTooLong.
#include "update/UrlRequest.h"

#include <cstddef>

namespace ReplyBounds
{
// A model's or the tool's update information: a few short lines.
inline constexpr size_t kUpdateInfoBytes = 64 * 1024;
// A changelog: text for one alert.
inline constexpr size_t kChangelogBytes = 1024 * 1024;
// A ".ref" file: one address.
inline constexpr size_t kRefBytes = 64 * 1024;
// The web server's answer to an event report: a short status text.
inline constexpr size_t kEventReplyBytes = 64 * 1024;
// The largest flash of the pedals' microcontroller family: no firmware image
// can be larger, so an announced size above it is refused before the download.
inline constexpr juce::uint32 kFirmwareImageBytes = 2 * 1024 * 1024;
// The tool's installer.
inline constexpr juce::uint32 kInstallerBytes = 256 * 1024 * 1024;

// The part of a server's error page that a message carries (and with it the
// log, the alert and the clipboard): enough to see what the server said.
inline constexpr int kErrorPageChars = 4096;
inline juce::String ErrorPageExcerpt(const juce::String& page)
{
    if (page.length() <= kErrorPageChars)
        return page;
    return page.substring(0, kErrorPageChars) + "\n[" + juce::String(page.length() - kErrorPageChars)
         + " more characters]";
}

// `base` with the body bounded to `maxBytes`.
inline UrlRequestLimits Text(UrlRequestLimits base, size_t maxBytes)
{
    base.maxBytes = maxBytes;
    return base;
}

// `base` for a request whose status alone is wanted: no body is read.
inline UrlRequestLimits StatusOnly(UrlRequestLimits base)
{
    base.statusOnly = true;
    return base;
}
} // namespace ReplyBounds
