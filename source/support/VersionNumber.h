#pragma once
// The tool's build texts and the version value used for every version it handles.
#include <juce_core/juce_core.h>

// The text that stands for an absent version.
inline constexpr const char* kAbsentVersion = "v0.0.0.0.UNDEF.0";

juce::String GetBuildVersion();  // "v1.04.011.0.master.20210408140335"
juce::String GetAppVersion();    // "v1.04.011.0"
juce::String GetShortVersion();  // "v1.04"
juce::String GetBuildBranch();   // "master"
juce::String GetBuildNumber();   // "011"
juce::String GetBuildRevision(); // "0"

// "(" + short version + "." + build number + "." + revision + ")"
juce::String GetSettingsVersionLine();

class VersionNumber
{
public:
    static constexpr size_t kBranchCapacity = 128; // including the terminating NUL

    VersionNumber();
    explicit VersionNumber(const juce::String& text);
    ~VersionNumber() = default;

    void Clear();
    void Parse(juce::String text);

    // Whether `text` is a version in its full text form, which Parse reads as
    // written: "v", four whole numbers from 0 to 65535, a branch (1 to 127
    // printable characters, no blank or "."), and the build date and time as
    // one field of 1 to 14 digits, all separated by ".", e.g.
    // "v1.04.011.0.master.20210408140335" or "v1.04.5.0.UNDEF.0". Parse takes
    // any other text apart too, but then into numbers that were never written.
    static bool IsWellFormed(const juce::String& text);

    bool IsZero() const;
    juce::String MinorText() const;
    juce::String BuildText() const;
    juce::String ToShortString(bool keepZero) const;
    juce::String ToStringNoPrefix(const juce::String& fallback) const;
    juce::String ToString() const;
    juce::String Branch() const { return juce::String::fromUTF8(branch); }

    // Ordering on (major, minor, build, revision) only. There is deliberately no
    // operator==: two values that differ only in date, time or branch are neither
    // less, greater nor different.
    bool operator<(const VersionNumber& other) const;
    bool operator<=(const VersionNumber& other) const;
    bool operator>(const VersionNumber& other) const;
    bool operator>=(const VersionNumber& other) const;
    bool operator!=(const VersionNumber& other) const;

    juce::uint16 major = 0;
    juce::uint16 minor = 0;
    juce::uint16 build = 0;
    juce::uint16 revision = 0;
    juce::uint32 date = 0;
    juce::uint32 time = 0;
    char branch[kBranchCapacity] = {};

private:
    int Compare(const VersionNumber& other) const;
};
