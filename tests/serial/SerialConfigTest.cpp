// The serial configuration dialog: what Populate shows for the port list and
// the record, what the asynchronous change messages and the user's choices
// write back into the record, and the baud field's number.
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "serial/SerialConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
// Each test gets its own temporary device root, with QV_DEVICE_ROOT pointing at it and a fake USB
// tree inside it. Members are built in declaration order: the folder first, then the variable,
// then the tree on that folder. They are torn down in reverse order.
class SerialConfigTest : public ::testing::Test
{
protected:
    // An ASSERT in a void helper returns only from the helper. A failed addPort marks the test
    // failed, but the test body goes on running.
    void AddPort(const char* tty, const char* vid, const char* pid)
    {
        // The port is an ACM tty whose dev node points at /dev/null, with an empty bus id.
        ASSERT_TRUE(m_tree.addPort({ tty, vid, pid, fakeusb::PortShape::Acm, "/dev/null", {} }));
    }
    // This is the node's full path under the fake root. The dialog's ports list holds its values
    // in this form, so paths compare equal to Node results.
    juce::String Node(const char* tty) const { return m_tree.devNode(tty).getFullPathName(); }

    // A dialog filled the way the console's opener fills it, after the change
    // messages of its selections have been delivered.
    std::unique_ptr<serialConfig> Open(const SerialPortConfig& config, const juce::String& path)
    {
        // The record and path are set before Populate, which reads them. The pending messages are
        // delivered afterwards, because the selections Populate makes write back into config and
        // path only when their change messages arrive.
        auto dialog = std::make_unique<serialConfig>();
        dialog->config = config;
        dialog->path = path;
        dialog->Populate();
        DeliverPendingMessages();
        return dialog;
    }

    // callAsync queues a marker behind every message already posted, so every earlier message has
    // run by the time the marker runs. The flag is shared so that it stays alive if the 10000 ms
    // wait gives up before the marker runs.
    static void DeliverPendingMessages()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([done] { *done = true; });
        EXPECT_TRUE(qvtest::pumpUntil([&] { return done->load(); }, 10000));
    }

    qvtest::TempFolder m_root { "qvtest-devroot" };
    qvtest::ScopedEnv m_rootEnv { "QV_DEVICE_ROOT", m_root.path() };
    fakeusb::FakeUsbTree m_tree { m_root.file() };
};

// With no ports, Populate selects nothing. Each box shows its nothing-selected text, the baud
// field keeps "115200" rather than the record's 9600, and the record comes back unchanged.
TEST_F(SerialConfigTest, WithoutPortsNothingIsSelectedAndTheBaudFieldKeepsItsText)
{
    auto d = Open({ 9600, 8, 2, 2, 1 }, {});
    EXPECT_EQ(d->cb_selectSerial->getNumItems(), 0);
    EXPECT_EQ(d->cb_selectSerial->getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_EQ(d->cb_parity->getSelectedId(), 0);
    EXPECT_EQ(d->cb_parity->getTextWhenNothingSelected(), "none");
    EXPECT_EQ(d->cb_stopBits->getSelectedId(), 0);
    EXPECT_EQ(d->cb_stopBits->getTextWhenNothingSelected(), "1");
    EXPECT_EQ(d->cb_flow->getSelectedId(), 0);
    EXPECT_EQ(d->cb_flow->getTextWhenNothingSelected(), "none");
    EXPECT_EQ(d->te_baud->getText(), "115200");
    EXPECT_EQ(d->config, (SerialPortConfig { 9600, 8, 2, 2, 1 }));
    EXPECT_EQ(d->getWidth(), 600);
    EXPECT_EQ(d->getHeight(), 400);
}

// Port box ids are list index plus one. The given path selects its own entry, and an unlisted path
// falls back to the last entry and rewrites path to that entry's value.
TEST_F(SerialConfigTest, PortBoxSelectsTheGivenPortOrTheLastOne)
{
    AddPort("ttyACM0", "1234", "0001");
    AddPort("ttyACM1", "1234", "0002");

    auto d = Open(kPedalPortConfig, Node("ttyACM1"));
    ASSERT_EQ(d->cb_selectSerial->getNumItems(), 2);
    // The list order of the two ports is not assumed; the index of ttyACM1 is looked up instead.
    const int second = d->ports.getAllValues().indexOf(Node("ttyACM1"));
    EXPECT_EQ(d->cb_selectSerial->getSelectedId(), second + 1);
    EXPECT_EQ(d->cb_selectSerial->getText(), d->ports.getAllKeys()[second]);
    EXPECT_EQ(d->path, Node("ttyACM1"));

    // A port that is not listed: the last listed one, and its path.
    d = Open(kPedalPortConfig, "/dev/ttyGone");
    // Id 2 is the last of the two listed ports.
    EXPECT_EQ(d->cb_selectSerial->getSelectedId(), 2);
    EXPECT_EQ(d->cb_selectSerial->getText(), d->ports.getAllKeys()[1]);
    EXPECT_EQ(d->path, d->ports.getAllValues()[1]);
}

TEST_F(SerialConfigTest, DefaultRecordShowsNoneOneNoneAndStaysAsGiven)
{
    AddPort("ttyACM0", "1234", "0001");
    auto d = Open(kPedalPortConfig, {});
    EXPECT_EQ(d->cb_parity->getText(), "none");
    EXPECT_EQ(d->cb_stopBits->getText(), "1");
    EXPECT_EQ(d->cb_flow->getSelectedItemIndex(), -1) << "flow code 3 has no item";
    EXPECT_EQ(d->te_baud->getText(), "115200");
    // The change messages of Populate's selections write back what they show,
    // and a box without a selected item leaves its field alone.
    EXPECT_EQ(d->config, kPedalPortConfig);
}

// Each row picks an item by its text, delivers the change message, and then checks that the record
// field holds the code. For example, "mark" gives parity 4 and "1.5" gives stopBits 1.
TEST_F(SerialConfigTest, ChoicesAndOkStoreTheirCodes)
{
    AddPort("ttyACM0", "1234", "0001");
    AddPort("ttyACM1", "1234", "0002");
    auto d = Open({ 115200, 8, 0, 0, 0 }, Node("ttyACM0"));

    struct Choice
    {
        juce::ComboBox* box;
        const char* text;
        // A pointer to member lets one loop check flowControl, parity and stopBits.
        juce::uint32 SerialPortConfig::*field;
        juce::uint32 code;
    };
    const Choice choices[] = {
        { d->cb_flow.get(), "hardware", &SerialPortConfig::flowControl, 1 },
        { d->cb_flow.get(), "Xon Xoff", &SerialPortConfig::flowControl, 2 },
        { d->cb_parity.get(), "mark", &SerialPortConfig::parity, 4 },
        { d->cb_parity.get(), "odd", &SerialPortConfig::parity, 1 },
        { d->cb_stopBits.get(), "1.5", &SerialPortConfig::stopBits, 1 },
        { d->cb_stopBits.get(), "2", &SerialPortConfig::stopBits, 2 },
    };
    for (const auto& c : choices)
    {
        // Id 0 means the text was not found, since JUCE ComboBox item ids are never zero.
        int id = 0;
        for (int i = 0; i < c.box->getNumItems(); ++i)
            if (c.box->getItemText(i) == c.text)
                id = c.box->getItemId(i);
        ASSERT_NE(id, 0) << c.text;
        c.box->setSelectedId(id);
        DeliverPendingMessages();
        EXPECT_EQ(d->config.*(c.field), c.code) << c.text;
    }

    // With two ports, ttyACM0 sits at index 0 or 1, so one minus that index is the other port.
    const int other = 1 - d->ports.getAllValues().indexOf(Node("ttyACM0"));
    d->cb_selectSerial->setSelectedId(other + 1);
    DeliverPendingMessages();
    EXPECT_EQ(d->path, d->ports.getAllValues()[other]);

    struct Baud
    {
        const char* text;
        juce::uint32 rate;
    };
    // Each text goes through OK. Leading digits are taken ("57600x" gives 57600) and leading
    // spaces are skipped. Empty, non-digit and negative texts give 0, and a value above the 32-bit
    // range clamps to 0xFFFFFFFF.
    for (const auto& b : { Baud { "57600x", 57600 }, Baud { "", 0 }, Baud { "  9600", 9600 }, Baud { "baud", 0 },
                           Baud { "-5", 0 }, Baud { "99999999999", 0xFFFFFFFFu } })
    {
        d->te_baud->setText(b.text);
        // JUCE's triggerClick posts the click as a message, so the record is written only after
        // the delivery on the next line.
        d->tb_OK->triggerClick();
        DeliverPendingMessages();
        EXPECT_EQ(d->config.baudRate, b.rate) << '"' << b.text << '"';
    }
}
} // namespace
