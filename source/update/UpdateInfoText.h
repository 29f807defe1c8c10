#pragma once
// The update-information reply of a pedal model (e.g. "veloran.update"):
//
//   [Veloran Update ...]          header, the same for every model
//   v1.04.011.0.master.2021...    the offered version
//   File:veloran_1_04_011.bin     image file name
//   Size:123456                   size in bytes
//   MD5:0123...cdef               32 hex digits
//   EOF
//
// Lines end in CR, LF or both and are trimmed. The information ends at its
// first end line (IsEndLine); what follows it is no part of it. A reply beginning with
// "[Old Version]" carries a message for users of an outdated tool instead.
// The lenient parser reads more than this form (for the log); an offer is
// used only when it has exactly this form and usable values (RefuseUpdateInfo).
// Pure functions: no logging, no settings.
#include "update/ReplyBounds.h"

#include <juce_core/juce_core.h>

namespace UpdateInfoText
{
inline constexpr const char* kHeader = "[Veloran Update";
inline constexpr const char* kOldVersion = "[Old Version]";

// Whether `line` (one line, trimmed) is the end line of an update
// information: "EOF" and nothing more, in any letter case. A line that only
// begins with it ("EOFUpdate]") is no end. Both parsers end the information
// there and at no other line, so one text has one reading whichever asks;
// the strict one takes it, as every line of its form, in capitals only.
bool IsEndLine(const juce::String& line);

// What the lenient parser found.
struct Parsed
{
    juce::String header;
    juce::String version;
    juce::String file;
    bool hasSize = false;
    juce::uint32 size = 0;   // the "Size:" value (ParseSize; 0 when none or not usable)
    bool hasMd5 = false;
    juce::String md5;        // as written
    bool sawEof = false;
    juce::StringArray unknown; // lines of no known kind
};

// The lenient parser: header and version lines, then "File:", "Size:" and
// "MD5:" lines in any order (prefixes in any letter case; the last one of a
// kind counts) until the end line (IsEndLine) or the end of the text.
Parsed ParseLenient(const juce::String& text);

// A size in bytes as the update information gives it: a whole decimal number
// from 1 to 2^32-1, blanks around it allowed. Anything else ("0", "-1",
// "4294967296", "12abc", "") gives 0, as a missing size does.
juce::uint32 ParseSize(const juce::String& value);

// The strict parser: the values of an update information that RefuseUpdateInfo
// takes. False (and `out` untouched) for anything else.
struct Strict
{
    juce::String version;
    juce::String file;
    juce::uint32 size = 0;
    juce::String md5;
};
bool ParseStrict(const juce::String& text, Strict& out);

// Why an update information can't be used as an offer, or empty when it can.
// Every path asks this before an offer is stored, shown, asked about or backed
// up for: the lines exactly as above, in that order and letter case (header,
// version, "File:", "Size:", "MD5:", then "EOF"; blank lines aside), and the
// values RefuseOffer takes, the size bounded by the pedal's flash.
juce::String RefuseUpdateInfo(const juce::String& text);

// How a reply to the update-information request is to be handled. The status
// is judged first: any 404 is "not found", whatever its body.
enum class ReplyKind
{
    NotFound,       // 404
    ServerError,    // any other status but 200
    Empty,          // 200 without a body
    OldVersion,     // 200, "[Old Version]" (any case)
    UpdateInfo,     // 200, the update-information header (any case)
    Unintelligible  // 200 with anything else
};
ReplyKind Classify(int status, const juce::String& text);

// Splits an "[Old Version]" reply into its first line and the message after it.
void SplitOldVersion(const juce::String& text, juce::String& firstLine, juce::String& message);

// Whether `md5` is an MD5 as 32 hexadecimal digits, in either letter case.
bool IsMd5Text(const juce::String& md5);

// Whether the MD5 `expected` (as the server wrote it) is that of an image or
// installer whose MD5 came out as `computed`: the same 32 hexadecimal digits,
// whatever their letter case.
bool SameMd5(const juce::String& expected, const juce::String& computed);

// A server-given file name (firmware image or installer) that may be asked
// for and written: one plain name of [A-Za-z0-9._-], at most 255 characters,
// not starting with a dot, without "..".
bool IsPlainFileName(const juce::String& name);

// What an offer is for: how its messages name the file it offers, and the
// largest size that file may have.
struct OfferSubject
{
    const char* fileNoun;
    juce::uint32 maxSize;
};
// A pedal model's firmware: no image is larger than the chip's flash.
inline constexpr OfferSubject kFirmwareOffer { "update file", ReplyBounds::kFirmwareImageBytes };
// The tool's own installer.
inline constexpr OfferSubject kToolOffer { "installer", ReplyBounds::kInstallerBytes };

// Why an offer's values can't be used, or empty when they can: the one rule
// for every offer, the firmware's and the tool's own. A version line in its
// full text form (VersionNumber::IsWellFormed; a missing one is said as
// such), one plain file name, a size (as written) from 1 to the subject's
// largest (ParseSize), an MD5 of 32 hexadecimal digits. The message names the
// subject's file and quotes a value the server sent at most 40 characters
// long, without control characters. Nothing is stored, offered or fetched
// for an offer that can't be used.
juce::String RefuseOffer(const OfferSubject& subject, const juce::String& version, const juce::String& file,
                         const juce::String& size, const juce::String& md5);
} // namespace UpdateInfoText
