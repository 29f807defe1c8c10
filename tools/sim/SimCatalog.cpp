/*
 * Holds the simulators' fixed facts about the four device rows and the helpers built on them.
 * compareVersions parses both texts with versionNumbers, and pedalFeatures uses it to switch each
 * optional setting on from a minimum firmware version. defaultPresetImage builds an image whose
 * length matches presetImageSize. presetText turns an image into hex, appends presetChecksum as
 * two more digits and ends with CR LF; fromHex reads such hex back into bytes.
 */
#include "sim/SimCatalog.h"

#include <cstdio>
#include <cstring>

namespace qvsim
{
namespace
{
// Row i must hold id i, because simModel indexes this array directly by id.
const SimModel kModels[] = {
    {0, "Platform bootloader", "03eb", "6124", 0u, 0, 0},
    {1, "Veloran", "7b3d", "a1c4", 0x7B3DA1C4u, 3, 0},
    {2, "Glass Moor", "7b3d", "a1c5", 0x7B3DA1C5u, 1, 24},
    {3, "Low Tide", "7b3d", "a1c6", 0x7B3DA1C6u, 0, 32},
};

void versionNumbers(const std::string& text, unsigned numbers[4])
{
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
    size_t pos = (!text.empty() && (text[0] == 'v' || text[0] == 'V')) ? 1 : 0;
    for (int i = 0; i < 4 && pos < text.size(); ++i)
    {
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + unsigned(text[pos++] - '0');
        numbers[i] = value;
        if (pos < text.size() && text[pos] == '.')
            ++pos;
        else
            break;
    }
}

// Stores the float's bit pattern big-endian, most significant byte first, four bytes per value.
void putFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(bits >> shift));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

const SimModel* simModel(int id)
{
    return id >= 0 && id <= 3 ? &kModels[id] : nullptr;
}

int compareVersions(const std::string& a, const std::string& b)
{
    unsigned x[4], y[4];
    versionNumbers(a, x);
    versionNumbers(b, y);
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

PedalFeatures pedalFeatures(int model, const std::string& firmwareVersion)
{
    auto from = [&firmwareVersion](const char* minimum) { return compareVersions(firmwareVersion, minimum) >= 0; };
    PedalFeatures f;
    switch (model)
    {
        case 1:
            f.tempo = true;
            f.dryKill = from("v1.03.0.0");
            f.pingPong = from("v1.04.5.0");
            break;
        case 2:
            f.dryKill = from("v1.01.0.0");
            break;
        case 3:
            f.tempo = true;
            f.dryKill = from("v1.01.0.0");
            f.pingPong = from("v1.01.42.0");
            break;
        default:
            break;
    }
    return f;
}

size_t presetImageSize(int model, size_t rawBodySize)
{
    const auto* m = simModel(model);
    if (m == nullptr || model == 0)
        return 0;
    // Model 1 is 2 code + 16 name + 1 slot + 32 float + 4 trailing bytes = 55. Model 2 with the
    // default body is 18 + 24 = 42.
    return model == 1 ? 55 : 18 + (rawBodySize > 0 ? rawBodySize : m->rawBodySize);
}

std::vector<uint8_t> defaultPresetImage(int model, int slot, size_t rawBodySize)
{
    std::vector<uint8_t> image;
    const auto* m = simModel(model);
    if (m == nullptr || model == 0)
        return image;
    image.push_back(static_cast<uint8_t>(m->recordCode >> 8));
    image.push_back(static_cast<uint8_t>(m->recordCode & 0xFF));
    char name[32] = {};
    // Only the first 16 buffer bytes are copied. "Preset 001" fills 10 of them and the zeroed
    // buffer pads the rest.
    std::snprintf(name, sizeof(name), "Preset %03d", (slot + 1) % 1000);
    image.insert(image.end(), name, name + 16);
    if (model == 1)
    {
        image.push_back(static_cast<uint8_t>(slot));
        for (int k = 0; k < 8; ++k)
            putFloat(image, 0.125f * float(k) + float(slot) / 128.0f);
        image.push_back(static_cast<uint8_t>(0x80 + slot % 64));
        image.push_back(static_cast<uint8_t>(127 - slot));
        image.push_back(static_cast<uint8_t>(slot & 1));
        image.push_back(0x5A);
    }
    else
    {
        // The body exactly fills what presetImageSize reserves after the 18 header bytes.
        const size_t bodySize = presetImageSize(model, rawBodySize) - 18;
        for (size_t i = 0; i < bodySize; ++i)
            image.push_back(static_cast<uint8_t>((slot * 7 + int(i) * 13 + model) & 0xFF));
    }
    return image;
}

uint8_t presetChecksum(const std::vector<uint8_t>& image)
{
    unsigned sum = 0;
    // Byte 0 is skipped. The image 00 03 FF sums to 0x102 and gives checksum 02.
    for (size_t i = 1; i < image.size(); ++i)
        sum += image[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string presetText(const std::vector<uint8_t>& image)
{
    return toHex(image) + toHex({presetChecksum(image)}) + "\r\n";
}

bool fromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    // Rejecting odd lengths first keeps text[i + 1] in range. On failure, bytes keeps whatever was
    // decoded before the bad digit.
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}
} // namespace qvsim
