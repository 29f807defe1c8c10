/*
 * Keeps one entry per pedal serial and setting: its outcome, the reason, the chosen value and an
 * order stamp from one counter. Sent and NotSent open or replace an entry; Read, Unanswered and
 * PedalLost move it on. ShortNote, Sentence and LatestSentence turn the entries into the text the
 * window shows. A call for one serial never changes another serial's entries.
 */
#include "engine/SettingChangeCheck.h"

#include "engine/SettingsChain.h"

void SettingChangeCheck::Sent(int setting, int value, const juce::String& serial)
{
    // Replaces any earlier note of this pedal's setting, so a new change clears the old outcome.
    m_entries[{ serial, setting }] = { Outcome::Waiting, Reason::None, value, ++m_nOrder };
}

void SettingChangeCheck::NotSent(int setting, int value, const juce::String& serial)
{
    m_entries[{ serial, setting }] = { Outcome::NotMade, Reason::Busy, value, ++m_nOrder };
}

void SettingChangeCheck::Set(Entry& entry, Outcome outcome, Reason reason)
{
    entry.outcome = outcome;
    entry.reason = reason;
    // Each step takes a new, higher order, which LatestSentence uses to pick the newest note.
    entry.order = ++m_nOrder;
}

bool SettingChangeCheck::Read(int setting, int value, const juce::String& serial)
{
    const auto it = m_entries.find({ serial, setting });
    if (it == m_entries.end())
        return false; // no change of this pedal's
    // The chosen value confirms the change even after "not confirmed", and the note is dropped.
    if (value == it->second.value)
    {
        m_entries.erase(it);
        return true;
    }
    // Already not made: another differing value changes nothing, so nothing is told again.
    if (it->second.outcome == Outcome::NotMade)
        return false;
    // Waiting or not confirmed, and another value is read (chosen 2, reported 1 or -1): the change
    // was not made.
    Set(it->second, Outcome::NotMade, Reason::OtherValue);
    return true;
}

bool SettingChangeCheck::Unanswered(int setting, const juce::String& serial)
{
    const auto it = m_entries.find({ serial, setting });
    // Only a change still waiting becomes unconfirmed; a standing note is left as it is.
    if (it == m_entries.end() || it->second.outcome != Outcome::Waiting)
        return false;
    Set(it->second, Outcome::NotConfirmed, Reason::NoAnswer);
    return true;
}

juce::Array<int> SettingChangeCheck::PedalLost(const juce::String& serial)
{
    juce::Array<int> changed;
    for (auto& [key, entry] : m_entries)
    {
        if (key.first != serial || entry.outcome != Outcome::Waiting)
            continue;
        Set(entry, Outcome::NotConfirmed, Reason::PedalLeft);
        changed.add(key.second);
    }
    return changed;
}

const SettingChangeCheck::Entry* SettingChangeCheck::Find(int setting, const juce::String& serial) const
{
    const auto it = m_entries.find({ serial, setting });
    return it != m_entries.end() ? &it->second : nullptr;
}

SettingChangeCheck::Outcome SettingChangeCheck::GetOutcome(int setting, const juce::String& serial) const
{
    const auto* entry = Find(setting, serial);
    return entry != nullptr ? entry->outcome : Outcome::None;
}

juce::String SettingChangeCheck::ShortNote(int setting, const juce::String& serial) const
{
    switch (GetOutcome(setting, serial))
    {
        case Outcome::NotConfirmed: return "not confirmed";
        case Outcome::NotMade: return "not made";
        case Outcome::None:
        case Outcome::Waiting: break;
    }
    return {};
}

juce::String SettingChangeCheck::Sentence(int setting, const juce::String& serial) const
{
    const auto* entry = Find(setting, serial);
    if (entry == nullptr)
        return {};
    const juce::String change = "The " + juce::String(SettingsChain::SettingName(setting)) + " change";
    switch (entry->reason)
    {
        case Reason::NoAnswer: return change + " was not confirmed: the pedal did not answer its read-back.";
        case Reason::PedalLeft: return change + " was not confirmed: the pedal was disconnected.";
        case Reason::OtherValue: return change + " was not made: the pedal reports another value.";
        case Reason::Busy: return change + " was not made: the tool was busy with the pedal.";
        case Reason::None: break;
    }
    return {};
}

juce::String SettingChangeCheck::LatestSentence(const juce::String& serial) const
{
    int latest = -1;
    juce::uint32 order = 0;
    for (const auto& [key, entry] : m_entries)
    {
        // Entries still waiting (Reason::None) carry no sentence and are passed over; the highest
        // order wins.
        if (key.first != serial || entry.reason == Reason::None || entry.order < order)
            continue;
        latest = key.second;
        order = entry.order;
    }
    return latest < 0 ? juce::String() : Sentence(latest, serial);
}
