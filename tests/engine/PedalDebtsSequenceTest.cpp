// Random sequences of what happens to three pedals and the tool -- updates cut
// in each phase, replugs, the other pedals, restarts, moves cut or not, edits
// made on a pedal away from the tool (also over a change the tool still owes
// it), settings chosen in the tool -- against the real engine and simulated
// pedals. One pedal gives no serial number. The rule: every preset and setting
// the user had on a pedal is on that pedal whenever it has been connected
// without a fault and the tool has settled, or is owed to it until then; an
// edit made on the pedal stays. The pedal without a serial number is owed its
// backup only while the tool can know it (back on its socket during its
// update, before another pedal's read or a restart); after that the tool has
// said where the backup is, and the pedal keeps what it holds.
//
// The seed run by default is fixed (one that finds the faults this rule was
// made against); QV_DEBTS_SEED=<n> replays one seed, and
// QV_DEBTS_RANDOM_SEEDS=<count> runs that many seeds taken from the clock.
// A failure names its seed and the steps that led to it.
#include "engine/RestoreRig.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace restoretest;

namespace
{
struct Pedal
{
    qvsim::PedalSim* sim = nullptr;
    juce::String serial;
    std::vector<Image> want;
    qvsim::PedalSettings wantSettings;
    bool serialLess = false;
};

constexpr int kPedals = 3;
const char* const kNoSerial = "None";
const char* const kNoSerialSocket = "1-3";

constexpr int kSequencePumpMs = 3;
// Slots the moves and edits use; the rest are checked as well.
constexpr int kBusySlots = 8;

void MoveImages(std::vector<Image>& images, int from, int to)
{
    const auto first = images.begin() + std::min(from, to);
    const auto last = images.begin() + std::max(from, to) + 1;
    if (from < to)
        std::rotate(first, first + 1, last);
    else
        std::rotate(first, last - 1, last);
}

class Sequence
{
public:
    explicit Sequence(unsigned seed) : m_random(seed)
    {
        // Replies come within a millisecond; ticks that wait for none (a
        // pedal gone in the middle of a walk) need not wait long.
        m_rig.pumpMs = kSequencePumpMs;
        m_other = m_rig.OtherPedal("QV-000456");
        qvsim::PedalConfig config;
        config.model = kModel;
        config.serialNumber = kNoSerial;
        config.ttyName = "ttyACM2";
        config.usbPath = kNoSerialSocket;
        config.settings = { 9, 1, 0, 1 };
        m_noSerial = std::make_unique<qvsim::PedalSim>(m_rig.devices.tree(), config);
        m_pedals[0] = { m_rig.pedal.get(), kSerial, {}, kOwnSettings };
        m_pedals[1] = { m_other.get(), "QV-000456", {}, kOtherSettings };
        m_pedals[2] = { m_noSerial.get(), kNoSerial, {}, config.settings, true };
        for (int slot = 0; slot < 128; ++slot)
        {
            m_pedals[0].want.push_back(OwnPreset(slot));
            m_pedals[1].want.push_back(OtherPreset(slot));
            m_pedals[2].want.push_back(qvsim::defaultPresetImage(kModel, (slot + 90) % 128));
            m_noSerial->setPresetImage(slot, m_pedals[2].want.back());
        }
    }

    // Runs `steps` random steps, then connects each pedal once more.
    void Run(int steps)
    {
        for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i)
            Step();
        for (int p = 0; p < kPedals && !::testing::Test::HasFatalFailure(); ++p)
        {
            Note("final connection of " + m_pedals[p].serial);
            UnplugAny();
            Plug(p);
        }
    }

    std::string Steps() const { return m_steps.str(); }

private:
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    void Note(const juce::String& what) { m_steps << "  " << what << "\n"; }

    void Step()
    {
        // Plugging and updating come most often: the faults lie in what a
        // pedal's update leaves behind when another pedal comes next.
        static const int weights[] = { 4, 1, 1, 2, 4, 1, 1 };
        std::discrete_distribution<int> kind(std::begin(weights), std::end(weights));
        const int p = Pick(kPedals);
        const int what = kind(m_random);
        // Whatever needs a pedal plugs one in first.
        if ((what == 3 || what == 4 || what == 6) && m_plugged < 0)
            Plug(p);
        if (::testing::Test::HasFatalFailure())
            return;
        switch (what)
        {
            case 0: UnplugAny(); Plug(p); break;
            case 1: UnplugAny(); break;
            case 2: Restart(); break;
            case 3: Move(); break;
            case 4: Update(); break;
            case 5: EditOnPedal(p); break;
            default: ChooseMidiChannel(); break;
        }
        NoteBackupsSaid();
    }

    // Once the tool has said that the backup of the pedal without a serial
    // number is not restored by itself (where it is, and RESTORE), that pedal
    // keeps what it holds.
    void NoteBackupsSaid()
    {
        const int said = CountSaid("were not restored by themselves");
        if (said == m_nSaid)
            return;
        m_nSaid = said;
        auto& pedal = m_pedals[2];
        Note("said: the backup of the pedal without a serial number is not restored");
        for (int slot = 0; slot < 128; ++slot)
            pedal.want[static_cast<size_t>(slot)] = pedal.sim->presetImage(slot);
        pedal.wantSettings = pedal.sim->settings();
    }

    int CountSaid(const juce::String& text) const
    {
        int count = m_nSaidBefore;
        for (const auto& line : m_rig.engine->statusHistory)
            count += line.contains(text) ? 1 : 0;
        return count;
    }

    // The pedal without a serial number, as the tool would see it on its socket.
    static PedalDebts::Pedal NoSerialPedal() { return { kModel, kNoSerial, kNoSerialSocket }; }

    // ---- what the user does ----
    void Plug(int p)
    {
        auto& pedal = m_pedals[p];
        Note("plug " + pedal.serial);
        pedal.sim->setFaults({});
        ASSERT_TRUE(m_rig.Connect(*pedal.sim)) << pedal.sim->record().dump();
        m_plugged = p;
        NoteBackupsSaid();
        ExpectAsWanted(pedal);
    }

    void UnplugAny()
    {
        if (m_plugged < 0)
            return;
        Note("unplug " + m_pedals[m_plugged].serial);
        m_pedals[m_plugged].sim->unplug();
        m_plugged = -1;
        ASSERT_TRUE(m_rig.WaitUntilGone());
    }

    // The pedal left by itself (a cut): the tool notices.
    void Gone()
    {
        auto& pedal = m_pedals[m_plugged];
        ASSERT_TRUE(m_rig.engine->TickUntil([&] { return !pedal.sim->isPlugged(); }, 6000, kSequencePumpMs));
        m_plugged = -1;
        ASSERT_TRUE(m_rig.WaitUntilGone());
    }

    void Restart()
    {
        Note("restart");
        // A new engine starts a new status line; a backup of the pedal without
        // a serial number that was still owed is said at the start, not restored.
        m_nSaidBefore = CountSaid("were not restored by themselves");
        const bool lost = m_rig.bank().Debts().RestoreOf(NoSerialPedal()) != nullptr;
        m_rig.RestartTool();
        if (lost)
        {
            m_nSaidBefore -= 1;
            NoteBackupsSaid();
        }
        if (m_plugged >= 0)
        {
            ASSERT_TRUE(m_rig.RunToSettled());
            ExpectAsWanted(m_pedals[m_plugged]);
        }
    }

    void Move()
    {
        if (m_plugged < 0)
            return;
        auto& pedal = m_pedals[m_plugged];
        const int from = Pick(kBusySlots);
        const int to = (from + 1 + Pick(kBusySlots - 1)) % kBusySlots;
        // The walk sends slot 0 and the moved ones; the pedal may leave
        // instead of answering one of its "StPrst".
        const int records = std::max(from, to) - std::min(from, to) + 1 + (std::min(from, to) > 0 ? 1 : 0);
        // A pedal without a serial number is owed nothing: its moves are not cut.
        const int cutAt = pedal.serialLess ? 0 : Pick(records + 1);
        Note("move " + juce::String(from) + " to " + juce::String(to)
             + (cutAt > 0 ? ", cut at record " + juce::String(cutAt) : juce::String()));
        if (cutAt > 0)
        {
            qvsim::PedalFaults faults;
            faults.unplug = qvsim::FaultRule::nth("StPrst", cutAt);
            pedal.sim->setFaults(faults);
        }
        ASSERT_TRUE(m_rig.engine->GetPresetTransfer().MoveSlotAfterRead(from, to));
        MoveImages(pedal.want, from, to);
        if (cutAt > 0)
            Gone();
        else
        {
            ASSERT_TRUE(m_rig.RunToSettled());
            ExpectAsWanted(pedal);
        }
    }

    // The update as far as the presets go, cut in one of its phases.
    void Update()
    {
        if (m_plugged < 0)
            return;
        auto& pedal = m_pedals[m_plugged];
        auto& debts = m_rig.bank().Debts();
        const int phase = Pick(5);
        const char* const phases[] = { "the download failed", "cut before the erase", "the erase",
                                       "the erase, cut in the restore", "the erase, cut at the settings" };
        Note("update " + pedal.serial + ": " + phases[phase]);
        ASSERT_TRUE(m_rig.engine->BackupPresets(true));
        if (phase == 0)
        {
            m_rig.engine->SetErrorState("Update file checksum failed.", COMM_STATE_IDLE);
            ASSERT_TRUE(m_rig.RunToSettled());
            ExpectAsWanted(pedal);
            return;
        }
        debts.HandedOver(m_rig.engine->ConnectedPedal());
        if (phase >= 2)
            debts.Erased();
        UnplugAny();
        if (phase < 2)
            return;
        for (int slot = 0; slot < 128; ++slot)
            pedal.sim->setPresetImage(slot, qvsim::defaultPresetImage(kModel, slot));
        pedal.sim->setSettings({});
        if (phase == 2)
            return;
        qvsim::PedalFaults faults;
        faults.unplug = phase == 3 ? qvsim::FaultRule::nth("record", 1 + Pick(128)) : qvsim::FaultRule::once("SetMCh");
        pedal.sim->setFaults(faults);
        ASSERT_TRUE(pedal.sim->plug());
        m_plugged = static_cast<int>(&pedal - m_pedals);
        Gone();
    }

    // The user changes a preset on a pedal that is not connected; the edit
    // stays, also over a change the tool still owes it.
    void EditOnPedal(int p)
    {
        auto& pedal = m_pedals[p];
        // An erased pedal waiting for its backup gets it back whatever is done
        // to it meanwhile.
        const PedalDebts::Pedal known = pedal.serialLess ? NoSerialPedal() : PedalDebts::Pedal { kModel, pedal.serial };
        if (m_plugged == p || m_rig.bank().Debts().RestoreOf(known) != nullptr)
            return;
        const int slot = Pick(kBusySlots);
        // None of the presets the pedals hold on these slots, before or after a move.
        const Image edited = qvsim::defaultPresetImage(kModel, 20 + Pick(40));
        Note("edit slot " + juce::String(slot) + " on " + pedal.serial);
        pedal.sim->setPresetImage(slot, edited);
        pedal.want[static_cast<size_t>(slot)] = edited;
    }

    void ChooseMidiChannel()
    {
        if (m_plugged < 0)
            return;
        auto& pedal = m_pedals[m_plugged];
        const int channel = Pick(16);
        Note("MIDI channel " + juce::String(channel) + " on " + pedal.serial);
        ASSERT_TRUE(m_rig.ChooseMidiChannel(channel) || pedal.wantSettings.midiChannel == channel);
        pedal.wantSettings.midiChannel = channel;
        ASSERT_TRUE(m_rig.engine->TickUntil(
            [&] { return m_rig.Settled() && pedal.sim->settings().midiChannel == channel; }, 2000, kSequencePumpMs));
    }

    // ---- the rule ----
    void ExpectAsWanted(const Pedal& pedal)
    {
        for (int slot = 0; slot < 128; ++slot)
            ASSERT_EQ(pedal.sim->presetImage(slot), pedal.want[static_cast<size_t>(slot)])
                << pedal.serial << " slot " << slot << "\n"
                << m_steps.str();
        ASSERT_TRUE(SameSettings(pedal.sim->settings(), pedal.wantSettings)) << pedal.serial << "\n" << m_steps.str();
    }

    RestoreRig m_rig;
    std::unique_ptr<qvsim::PedalSim> m_other;
    std::unique_ptr<qvsim::PedalSim> m_noSerial;
    Pedal m_pedals[kPedals];
    int m_nSaid = 0;
    int m_nSaidBefore = 0;
    int m_plugged = -1;
    std::mt19937 m_random;
    std::ostringstream m_steps;
};

std::vector<unsigned> Seeds()
{
    const auto one = juce::SystemStats::getEnvironmentVariable("QV_DEBTS_SEED", {});
    if (one.isNotEmpty())
        return { static_cast<unsigned>(one.getLargeIntValue()) };
    std::vector<unsigned> seeds { 4 };
    const int extra = juce::SystemStats::getEnvironmentVariable("QV_DEBTS_RANDOM_SEEDS", "0").getIntValue();
    for (int i = 0; i < extra; ++i)
        seeds.push_back(static_cast<unsigned>(juce::Time::currentTimeMillis()) + static_cast<unsigned>(i) * 7919u);
    return seeds;
}
} // namespace

TEST(PedalDebtsSequence, EveryPresetAndSettingIsOnItsPedalOrOwedToIt)
{
    for (const unsigned seed : Seeds())
    {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with QV_DEBTS_SEED=" + std::to_string(seed) + ")");
        Sequence sequence(seed);
        sequence.Run(16);
        if (::testing::Test::HasFatalFailure())
        {
            ADD_FAILURE() << "steps of seed " << seed << ":\n" << sequence.Steps();
            return;
        }
    }
}
