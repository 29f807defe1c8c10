// The udev rules shipped for Linux: every device of the catalogue, the pedals
// and their ROM bootloader, must be reachable by the user at the seat and kept
// away from ModemManager's probing.
#include "engine/EngineTestRig.h"

#include <gtest/gtest.h>

namespace
{
juce::File RulesFile()
{
    return juce::File(QV_TEST_FIXTURES).getParentDirectory().getParentDirectory().getChildFile(
        "packaging/linux/60-qvplatformupdater.rules");
}

// The rule lines (no comments, no blanks) that match a tty of the given USB ids.
juce::StringArray TtyRulesFor(const juce::StringArray& rules, const juce::String& vid, const juce::String& pid)
{
    juce::StringArray found;
    for (const auto& rule : rules)
        if (rule.contains("SUBSYSTEM==\"tty\"") && rule.contains("ATTRS{idVendor}==\"" + vid.toLowerCase() + "\"")
            && rule.contains("ATTRS{idProduct}==\"" + pid.toLowerCase() + "\""))
            found.add(rule);
    return found;
}
} // namespace

TEST(UdevRules, EveryCatalogueDeviceHasAccessAndNoModemProbing)
{
    const auto file = RulesFile();
    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    juce::StringArray rules;
    for (const auto& line : juce::StringArray::fromLines(file.loadFileAsString()))
        if (line.trim().isNotEmpty() && !line.trim().startsWith("#"))
            rules.add(line.trim());

    enginetest::TestEngine engine;
    for (int device = 0; device < DEVICE_COUNT; ++device)
    {
        const auto& record = engine.m_devices[device];
        ASSERT_EQ(record.vidText.length(), 4) << device;
        const auto matching = TtyRulesFor(rules, record.vidText, record.pidText);
        ASSERT_FALSE(matching.isEmpty()) << "no rule for " << record.name << " " << record.vidText << ":" << record.pidText;
        for (const auto& rule : matching)
        {
            EXPECT_TRUE(rule.contains("TAG+=\"uaccess\"")) << rule;
            EXPECT_TRUE(rule.contains("ENV{ID_MM_DEVICE_IGNORE}=\"1\"")) << rule;
        }
    }
}
