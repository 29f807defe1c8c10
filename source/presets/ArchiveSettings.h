#pragma once
// The pedal settings that travel in a ".psx" archive, packed into one 16-bit word.
#include <cstdint>

// Setting ids of the catalogue.
enum PresetSettingId
{
    kSettingMidiChannel = 1,
    kSettingTempoMode = 2,
    kSettingDryKill = 3,
    kSettingPingPong = 4,
};

// Whether a value is valid for a setting id, as the device catalogue says.
bool IsValidArchiveSetting(int settingId, int value);

struct ArchiveSettings
{
    int midiChannel = 0;
    int tempoMode = 0;
    int dryKill = 0;
    int pingPong = 0;
};

// Bits 0-4 MIDI channel modulo 32 (255 -> 31), 5 tempo mode != 0, 6-7 Dry Kill,
// 8 Ping Pong != 0. A setting that is not valid (-1: it was not read from the
// pedal) is absent: bit 8 + id is set (9 MIDI channel, 10 tempo mode, 11 Dry
// Kill, 12 Ping Pong), and the MIDI channel and Dry Kill fields also hold a
// value that is none of the choices (16 and 3), which readers that know no
// absence bits take as absent too. A word with none of these bits is the word
// of a pedal whose four settings were all read.
std::uint16_t PackSettingsWord(const ArchiveSettings& settings);
// The reverse; a MIDI channel of 31 reads as 255, an absent setting as -1.
ArchiveSettings UnpackSettingsWord(std::uint16_t word);

// The settings with every value that is not valid for its setting set to -1
// (absent).
ArchiveSettings ValidArchiveSettings(const ArchiveSettings& settings);
// Whether any of the four settings is present (not -1).
bool HasAnyArchiveSetting(const ArchiveSettings& settings);
