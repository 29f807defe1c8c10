/*
 * Tests DeviceKeys, which keeps update information for four devices in memory and mirrors each
 * value into the settings store. Most keys are built from a prefix made from the device's display
 * name. Ignored-update keys use the device's key string instead. Offer keys get "_beta" when the
 * channel callback returns true, while the other keys have no channel. Reset registers the four
 * identities on a fresh DeviceKeys. Apply and InMemory map each Op to its setter and its field, so
 * one table can drive the write and read-back checks.
 */
#include "engine/DeviceKeys.h"
#include "support/Utilities.h"

#include "SettingsStore.h"

#include <gtest/gtest.h>

namespace
{
// The name feeds the store-key prefix, and the key text is appended to "IgnoredUpdate".
struct Identity
{
    const char* name;
    const char* key;
};
// The position in this array is the device index passed to every DeviceKeys call.
const Identity kDevices[] = {
    { "Platform bootloader", "APP" },
    { "Veloran", "VELORAN" },
    { "Glass Moor", "RERUZEZIV" },
    { "Low Tide", "ZOVAZOZ" },
};

class DeviceKeysTest : public ::testing::Test
{
protected:
    DeviceKeysTest() { Reset(); }

    void Reset()
    {
        // The channel callback reads beta on each call, so changing beta later switches channels
        // without a new Reset.
        keys = std::make_unique<DeviceKeys>(*s.store, [this] { return beta; });
        for (int i = 0; i < 4; ++i)
            keys->SetDeviceIdentity(i, kDevices[i].name, kDevices[i].key);
    }

    settingstest::TempStore s;
    bool beta = false;
    std::unique_ptr<DeviceKeys> keys;
};

enum class Op
{
    ActiveVersion,
    Offer,
    OfferFile,
    OfferSize,
    OfferMD5,
    DocUrl,
    Ignored
};

// One row per setter call: the device index, the operation, the channel, the input, the store key,
// and the printed value expected both in the store and in memory.
struct KeyCase
{
    int device;
    Op op;
    bool beta;
    const char* value;
    const char* key;    // expected key text
    const char* stored; // expected stored value
    const char* otherChannelKey; // must stay absent (nullptr: key has no channel)
};

// Versions are stored in printed form, not as given. For example, "v1.04.5.0.UNDEF.0" becomes
// "v1.04.005.0.UNDEF.0000000", with a three-digit build and a seven-digit timestamp. Size
// 4294967295, the uint32 maximum, must round-trip intact.
const KeyCase kKeyCases[] = {
    { 1, Op::ActiveVersion, false, "v1.04.5.0.UNDEF.0", "veloran_ActiveVersion", "v1.04.005.0.UNDEF.0000000", nullptr },
    { 2, Op::ActiveVersion, true, "v1.01.0.0.UNDEF.0", "glass-moor_ActiveVersion", "v1.01.000.0.UNDEF.0000000", nullptr },
    { 2, Op::Offer, true, "v1.04.5.0.UNDEF.0", "glass-moor_AvailableUpdate_beta", "v1.04.005.0.UNDEF.0000000",
      "glass-moor_AvailableUpdate" },
    { 1, Op::Offer, false, "v1.05.012.0.master.20220304050607", "veloran_AvailableUpdate",
      "v1.05.012.0.master.20220304050607", "veloran_AvailableUpdate_beta" },
    { 3, Op::OfferFile, false, "qv_EchoAmbience_1_2.bin", "low-tide_AvailableUpdateFile", "qv_EchoAmbience_1_2.bin",
      "low-tide_AvailableUpdateFile_beta" },
    { 1, Op::OfferSize, true, "4294967295", "veloran_AvailableUpdateSize_beta", "4294967295",
      "veloran_AvailableUpdateSize" },
    { 0, Op::OfferMD5, false, "0123456789abcdef0123456789abcdef", "platform-bootloader_AvailableUpdateMD5",
      "0123456789abcdef0123456789abcdef", "platform-bootloader_AvailableUpdateMD5_beta" },
    { 3, Op::DocUrl, true, "https://example.com/low-tide.pdf", "low-tide_DocUrl", "https://example.com/low-tide.pdf",
      nullptr },
    { 1, Op::DocUrl, false, "", "veloran_DocUrl", "", nullptr },
    { 2, Op::Ignored, true, "v1.02.3.0.UNDEF.0", "IgnoredUpdateRERUZEZIV", "v1.02.003.0.UNDEF.0000000", nullptr },
    { 0, Op::Ignored, false, "v1.05.0.0.master.20230101000000", "IgnoredUpdateAPP",
      "v1.05.000.0.master.20230101000000", nullptr },
};

void Apply(DeviceKeys& keys, const KeyCase& c)
{
    switch (c.op)
    {
    case Op::ActiveVersion: keys.SetActiveVersion(c.device, c.value); break;
    case Op::Offer: keys.SetAvailableUpdate(c.device, c.value); break;
    case Op::OfferFile: keys.SetAvailableUpdateFile(c.device, c.value); break;
    case Op::OfferSize:
        // getLargeIntValue parses as 64-bit, so 4294967295 is read whole before the cast to
        // uint32.
        keys.SetAvailableUpdateSize(c.device, static_cast<juce::uint32>(juce::String(c.value).getLargeIntValue()));
        break;
    case Op::OfferMD5: keys.SetAvailableUpdateMD5(c.device, c.value); break;
    case Op::DocUrl: keys.SetDocUrl(c.device, c.value); break;
    case Op::Ignored: keys.SetIgnoredUpdate(c.device, VersionNumber(c.value)); break;
    }
}

juce::String InMemory(const DeviceKeys& keys, const KeyCase& c)
{
    const auto& v = keys.Values(c.device);
    switch (c.op)
    {
    case Op::ActiveVersion: return v.verActive.ToString();
    case Op::Offer: return v.verAvailable.ToString();
    case Op::OfferFile: return v.strAvailableFile;
    // The size is widened to int64 so the uint32 maximum prints as 4294967295 rather than as a
    // negative number.
    case Op::OfferSize: return juce::String(static_cast<juce::int64>(v.nAvailableSize));
    case Op::OfferMD5: return v.strAvailableMD5;
    case Op::DocUrl: return v.strDocUrl;
    case Op::Ignored: return v.verIgnored.ToString();
    }
    return {};
}
} // namespace

// Each row starts from an empty store and a fresh object. The setter must write exactly its own
// key, nothing in the other channel, and a value that LoadUpdateInfo reads back after the store is
// reopened.
TEST_F(DeviceKeysTest, EachSetterWritesItsKeyInPrintedForm)
{
    for (const auto& c : kKeyCases)
    {
        s.store->clear();
        beta = c.beta;
        Reset();
        Apply(*keys, c);

        SCOPED_TRACE(c.key);
        EXPECT_TRUE(s.store->containsKey(c.key));
        EXPECT_EQ(s.store->getValue(c.key, "<absent>"), juce::String(c.stored));
        EXPECT_EQ(InMemory(*keys, c), juce::String(c.stored));
        // A count of one means the setter wrote no extra keys alongside its own.
        EXPECT_EQ(s.store->getAllProperties().size(), 1);
        if (c.otherChannelKey != nullptr)
        {
            EXPECT_FALSE(s.store->containsKey(c.otherChannelKey));
        }

        // The value comes back from the store in the same channel.
        s.Reopen();
        Reset();
        keys->LoadUpdateInfo();
        EXPECT_EQ(InMemory(*keys, c), juce::String(c.stored));
    }
}

TEST_F(DeviceKeysTest, PrefixesFollowTheDisplayNames)
{
    const char* expected[] = { "platform-bootloader", "veloran", "glass-moor", "low-tide" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(keys->DeviceSettingsPrefix(i), juce::String(expected[i]));
    // Prefixes are lower-cased and each space becomes a hyphen on its own, so two spaces give two
    // hyphens.
    EXPECT_EQ(DeviceKeys::SettingsPrefix("Two  Blanks"), "two--blanks");
}

// Both channels get a full offer. ClearAvailableUpdate must then remove only the four offer keys
// of the channel in force and reset the in-memory offer. DocUrl, which has no channel, must stay.
TEST_F(DeviceKeysTest, ClearingAnOfferLeavesTheOtherChannel)
{
    const char* names[] = { "AvailableUpdate", "AvailableUpdateFile", "AvailableUpdateSize", "AvailableUpdateMD5" };
    for (bool clearInBeta : { false, true })
    {
        s.store->clear();
        for (bool channel : { false, true })
        {
            beta = channel;
            keys->SetAvailableUpdate(2, channel ? "v2.0.0.0.UNDEF.0" : "v1.9.0.0.UNDEF.0");
            keys->SetAvailableUpdateFile(2, "f.bin");
            keys->SetAvailableUpdateSize(2, 1234);
            keys->SetAvailableUpdateMD5(2, "abc");
        }
        keys->SetDocUrl(2, "https://example.com/m.pdf");

        beta = clearInBeta;
        keys->ClearAvailableUpdate(2);

        for (const char* name : names)
        {
            const juce::String key = juce::String("glass-moor_") + name;
            EXPECT_EQ(s.store->containsKey(key), clearInBeta) << key;
            EXPECT_EQ(s.store->containsKey(key + "_beta"), !clearInBeta) << key;
        }
        EXPECT_TRUE(s.store->containsKey("glass-moor_DocUrl"));
        const auto& v = keys->Values(2);
        EXPECT_TRUE(v.verAvailable.IsZero());
        EXPECT_TRUE(v.strAvailableFile.isEmpty());
        EXPECT_EQ(v.nAvailableSize, 0u);
        EXPECT_TRUE(v.strAvailableMD5.isEmpty());
        EXPECT_EQ(v.strDocUrl, "https://example.com/m.pdf");
    }
}

// LoadUpdateInfo takes offer keys from the channel in force. Keys without a channel
// (ActiveVersion, ActiveSerial, DocUrl, IgnoredUpdate) are read the same way in both passes.
TEST_F(DeviceKeysTest, LoadReadsTheChannelInForceAndUnsuffixedKeys)
{
    s.store->setValue("veloran_AvailableUpdate", "v1.04.5.0.UNDEF.0");
    s.store->setValue("veloran_AvailableUpdate_beta", "v1.05.1.0.beta.0");
    s.store->setValue("veloran_AvailableUpdateSize_beta", "300000");
    s.store->setValue("veloran_ActiveVersion", "v1.04.4.0.UNDEF.0");
    s.store->setValue("veloran_ActiveSerial", "QV-0001");
    s.store->setValue("veloran_DocUrl", "https://example.com/v.pdf");
    // A DocUrl with a file scheme is read into memory as empty, as checked below.
    s.store->setValue("glass-moor_DocUrl", "file:///home/user/.ssh/id_rsa"); // edited by hand
    s.store->setValue("low-tide_ActiveSerial", "");
    s.store->setValue("IgnoredUpdateZOVAZOZ", "v1.01.42.0.UNDEF.0");

    for (bool channel : { false, true })
    {
        beta = channel;
        keys->LoadUpdateInfo();
        const auto& v = keys->Values(1);
        EXPECT_EQ(v.verAvailable.ToString(), channel ? "v1.05.001.0.beta.0000000" : "v1.04.005.0.UNDEF.0000000");
        // The size exists only under the beta key, so the plain channel reads 0.
        EXPECT_EQ(v.nAvailableSize, channel ? 300000u : 0u);
        EXPECT_EQ(v.verActive.ToString(), "v1.04.004.0.UNDEF.0000000");
        EXPECT_TRUE(v.bHasSerial);
        EXPECT_EQ(v.strDocUrl, "https://example.com/v.pdf");
        EXPECT_EQ(keys->Values(2).strDocUrl, "") << "only a safe web address is ever opened";
        // A present but empty ActiveSerial leaves bHasSerial false.
        EXPECT_FALSE(keys->Values(3).bHasSerial); // an empty serial is no serial
        EXPECT_EQ(keys->Values(3).verIgnored.ToString(), "v1.01.042.0.UNDEF.0000000");
        // Device 2 has no offer keys at all, so its available version stays zero in both channels.
        EXPECT_TRUE(keys->Values(2).verAvailable.IsZero());
    }
}

// All four IgnoredUpdate keys and their in-memory versions are cleared, while an unrelated key is
// kept.
TEST_F(DeviceKeysTest, ResetIgnoredUpdatesRemovesAllFourKeys)
{
    for (int i = 0; i < 4; ++i)
        keys->SetIgnoredUpdate(i, VersionNumber("v9.0.0.0.UNDEF.0"));
    s.store->setValue("unrelated", "kept");
    keys->ResetIgnoredUpdates();
    for (const auto& d : kDevices)
        EXPECT_FALSE(s.store->containsKey(juce::String("IgnoredUpdate") + d.key));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(keys->Values(i).verIgnored.IsZero());
    EXPECT_EQ(s.store->getValue("unrelated"), "kept");
}

// Indices outside 0..3 write nothing to the store. Values still accepts them and returns a zero
// version.
TEST_F(DeviceKeysTest, InvalidDeviceIndexWritesNothing)
{
    for (int i : { -1, 4, 100 })
    {
        keys->SetActiveVersion(i, "v1.0.0.0.UNDEF.0");
        keys->SetAvailableUpdate(i, "v1.0.0.0.UNDEF.0");
        keys->SetAvailableUpdateSize(i, 5);
        keys->SetDocUrl(i, "x");
        keys->SetIgnoredUpdate(i, VersionNumber("v1.0.0.0.UNDEF.0"));
        keys->ClearAvailableUpdate(i);
        EXPECT_TRUE(keys->Values(i).verActive.IsZero());
    }
    EXPECT_EQ(s.store->getAllProperties().size(), 0);
}

TEST_F(DeviceKeysTest, LastActiveSummaryForms)
{
    struct Case
    {
        const char* device;
        const char* serial;
        const char* version;
        const char* summary;
    };
    // With no device, or an empty device name, the summary is "none". Otherwise the device, serial
    // and version are joined with ", ", and a missing serial or version shows as empty.
    const Case cases[] = {
        { nullptr, nullptr, nullptr, "[LastActive:none]" },
        { "", "QV-1", "v1.0", "[LastActive:none]" },
        { "veloran", "QV-0042", "v1.04.005.0.UNDEF.0000000", "[LastActive:veloran, QV-0042, v1.04.005.0.UNDEF.0000000]" },
        { "low-tide", nullptr, nullptr, "[LastActive:low-tide, , ]" },
    };
    for (const auto& c : cases)
    {
        s.store->clear();
        if (c.device != nullptr)
            s.store->setValue("LastActiveDevice", c.device);
        if (c.serial != nullptr)
            s.store->setValue("LastActiveSerial", c.serial);
        if (c.version != nullptr)
            s.store->setValue("LastActiveVersion", c.version);
        EXPECT_EQ(keys->LastActiveSummary(), juce::String(c.summary));
        // ErrorExtraInfo is the short system string, one space, then the same summary.
        EXPECT_EQ(keys->ErrorExtraInfo(), ShortSystemString() + " " + c.summary);
    }
}
