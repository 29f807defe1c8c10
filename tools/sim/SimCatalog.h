#pragma once
// What the simulators know about the real devices: USB ids, platform
// signatures, the preset record codes and layouts, and which optional settings
// each pedal model's firmware understands from which version on.
//
// This is written down here on purpose rather than taken from the tool's own
// tables: a simulator that shares the tool's tables would share its mistakes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvsim
{
struct SimModel
{
    int id;                 // 0 bootloader, 1-3 pedal models
    const char* name;       // "Veloran"
    const char* vendorId;   // lower-case hex as sysfs shows it
    const char* productId;
    uint32_t signature;     // VID << 16 | PID; 0 for the bootloader
    uint16_t recordCode;    // first field of every preset image
    size_t rawBodySize;     // preset body bytes of models 2 and 3 (our choice)
};

// Rows 0-3; nullptr for any other id.
const SimModel* simModel(int id);

// The pedal firmware's optional settings for a model and a version text
// ("v1.04.5.0.master.20210408140335"): which of tempo display, Dry Kill and
// Ping Pong it has (the MIDI channel every pedal has).
struct PedalFeatures
{
    bool tempo = false;
    bool dryKill = false;
    bool pingPong = false;
};
PedalFeatures pedalFeatures(int model, const std::string& firmwareVersion);

// Compares the four numbers of two version texts (the leading "v" and the
// branch and date fields are ignored): <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

// Preset images: record code (2 bytes, big-endian), 16 name bytes, body.
// Model 1 has a 55-byte image; models 2 and 3 have 18 + rawBodySize bytes.
// A raw body size of 0 means the model's default (SimModel::rawBodySize);
// model 1 ignores it.
size_t presetImageSize(int model, size_t rawBodySize = 0);
std::vector<uint8_t> defaultPresetImage(int model, int slot, size_t rawBodySize = 0);
// Sum of image bytes 1 to the last, modulo 256 (byte 0 is 0 for every code).
uint8_t presetChecksum(const std::vector<uint8_t>& image);
// The text form: every byte as two upper-case hex digits, the checksum, CR LF.
std::string presetText(const std::vector<uint8_t>& image);
std::string toHex(const std::vector<uint8_t>& bytes);
// Decodes upper- or lower-case hex of even length; false on anything else.
bool fromHex(const std::string& text, std::vector<uint8_t>& bytes);
} // namespace qvsim
