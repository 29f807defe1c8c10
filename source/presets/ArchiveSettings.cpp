/*
 * Packs and unpacks the four archive settings of one pedal. Each value is checked against the
 * device catalogue. An invalid value is written as absent by an absence bit and, for MIDI channel
 * and Dry Kill, also by an out-of-range field value.
 */
#include "presets/ArchiveSettings.h"

#include "engine/AppCommon.h"

bool IsValidArchiveSetting(int settingId, int value)
{
    return AppCommon::IsValidDeviceSetting(settingId, value);
}

namespace
{
constexpr unsigned kAbsentBitBase = 8; // bit 8 + setting id
constexpr unsigned kAbsentMidiChannel = 16;
constexpr unsigned kAbsentDryKill = 3;

unsigned AbsentBit(int settingId)
{
    // Ids 1 to 4 give bits 9 to 12, above the Ping Pong bit 8.
    return 1u << (kAbsentBitBase + static_cast<unsigned>(settingId));
}
} // namespace

std::uint16_t PackSettingsWord(const ArchiveSettings& settings)
{
    unsigned word = 0;
    // An absent MIDI channel adds 16 | 1 << 9 = 528. If 255 is valid, it packs as 255 % 32 = 31,
    // which UnpackSettingsWord turns back into 255.
    if (IsValidArchiveSetting(kSettingMidiChannel, settings.midiChannel))
        word |= static_cast<unsigned>(settings.midiChannel) % 32u;
    else
        word |= kAbsentMidiChannel | AbsentBit(kSettingMidiChannel);
    if (!IsValidArchiveSetting(kSettingTempoMode, settings.tempoMode))
        word |= AbsentBit(kSettingTempoMode);
    else if (settings.tempoMode != 0)
        word |= 1u << 5;
    // Dry Kill takes the two bits 6 and 7; absent adds 3 << 6 = 192 and bit 11 (2048).
    if (IsValidArchiveSetting(kSettingDryKill, settings.dryKill))
        word |= static_cast<unsigned>(settings.dryKill) << 6;
    else
        word |= (kAbsentDryKill << 6) | AbsentBit(kSettingDryKill);
    if (!IsValidArchiveSetting(kSettingPingPong, settings.pingPong))
        word |= AbsentBit(kSettingPingPong);
    else if (settings.pingPong != 0)
        word |= 1u << 8;
    return static_cast<std::uint16_t>(word);
}

ArchiveSettings UnpackSettingsWord(std::uint16_t word)
{
    ArchiveSettings settings;
    settings.midiChannel = word & 0x1F;
    if (settings.midiChannel == 31)
        settings.midiChannel = 255;
    settings.tempoMode = (word >> 5) & 1;
    settings.dryKill = (word >> 6) & 3;
    settings.pingPong = (word >> 8) & 1;
    // fields[id - 1] relies on the ids running 1 to 4 in the struct's order; an absence bit
    // overrides whatever the field bits decoded.
    int* fields[4] = { &settings.midiChannel, &settings.tempoMode, &settings.dryKill, &settings.pingPong };
    for (int id = kSettingMidiChannel; id <= kSettingPingPong; ++id)
        if ((word & AbsentBit(id)) != 0)
            *fields[id - 1] = -1;
    return settings;
}

ArchiveSettings ValidArchiveSettings(const ArchiveSettings& settings)
{
    const auto valid = [](int id, int value) { return IsValidArchiveSetting(id, value) ? value : -1; };
    ArchiveSettings result;
    result.midiChannel = valid(kSettingMidiChannel, settings.midiChannel);
    result.tempoMode = valid(kSettingTempoMode, settings.tempoMode);
    result.dryKill = valid(kSettingDryKill, settings.dryKill);
    result.pingPong = valid(kSettingPingPong, settings.pingPong);
    return result;
}

bool HasAnyArchiveSetting(const ArchiveSettings& settings)
{
    // No validity check here: any value of 0 or more counts as present.
    return settings.midiChannel >= 0 || settings.tempoMode >= 0 || settings.dryKill >= 0 || settings.pingPong >= 0;
}
