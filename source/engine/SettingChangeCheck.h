#pragma once
// What became of the user's changes of the pedal's settings. A change is
// written to the pedal and read back; the window says when it did not take:
// - the read-back got no answer: not confirmed (the pedal may have taken it);
// - the pedal left before it confirmed: not confirmed, until the pedal is back
//   and its settings are read: the chosen value confirms the change after
//   all, any other value means it was not made;
// - the pedal reports another value, or the tool was busy and sent nothing:
//   not made.
// A note belongs to the pedal (serial number) the change was meant for; it
// stands until that setting of that pedal is changed again or reads as
// chosen. Another pedal's change of the same setting leaves it as it is.
#include <juce_core/juce_core.h>

#include <map>
#include <utility>

class SettingChangeCheck
{
public:
    enum class Outcome
    {
        None,         // nothing to say: no change, or the pedal confirmed it
        Waiting,      // written, the read-back is under way
        NotConfirmed, // the pedal did not confirm it
        NotMade       // the pedal does not have the chosen value
    };

    // The user's choice `value` was written to the pedal `serial`.
    void Sent(int setting, int value, const juce::String& serial);
    // The user's choice `value` could not be sent (the tool was busy).
    void NotSent(int setting, int value, const juce::String& serial);
    // The pedal `serial` reported `value` for the setting (-1: none of the
    // choices). True when that changed the setting's outcome.
    bool Read(int setting, int value, const juce::String& serial);
    // The pedal `serial` did not answer the read-back of the setting. True when
    // that changed the setting's outcome.
    bool Unanswered(int setting, const juce::String& serial);
    // The pedal `serial` left: its changes still waiting are not confirmed.
    // The settings whose outcome changed.
    juce::Array<int> PedalLost(const juce::String& serial);

    Outcome GetOutcome(int setting, const juce::String& serial) const;
    // A few words for the setting's row ("not confirmed"), empty when there is
    // nothing to say.
    juce::String ShortNote(int setting, const juce::String& serial) const;
    // The sentence that tells the user about the setting ("The Dry Kill change
    // was not made: ..."), empty when there is nothing to say.
    juce::String Sentence(int setting, const juce::String& serial) const;
    // The sentence of the latest note that stands for the pedal, empty when
    // none does.
    juce::String LatestSentence(const juce::String& serial) const;

private:
    enum class Reason
    {
        None,
        NoAnswer,
        PedalLeft,
        OtherValue,
        Busy
    };
    struct Entry
    {
        Outcome outcome = Outcome::None;
        Reason reason = Reason::None;
        int value = -1;
        juce::uint32 order = 0;
    };
    // Pedal (serial number), then setting.
    using Key = std::pair<juce::String, int>;
    const Entry* Find(int setting, const juce::String& serial) const;
    void Set(Entry& entry, Outcome outcome, Reason reason);

    std::map<Key, Entry> m_entries;
    juce::uint32 m_nOrder = 0;
};
