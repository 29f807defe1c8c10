// The status line of an idle pedal: "Device connected.", unless something the
// user must not miss stands for this pedal; and what the pedals' debts tell
// the user, which stays there.
#include "engine/DeviceEngine.h"

#include "engine/SettingsChain.h"

juce::String DeviceEngine::IdleLine() const
{
    if (m_nDeviceIndex != DEVICE_NONE)
    {
        // A restore that stopped short for this pedal is not forgotten on screen.
        const auto* pending = m_presetBank.Debts().RestoreOf({ m_nDeviceIndex, m_strSerialNumber, {} });
        if (pending != nullptr && pending->IsArmed() && !pending->IsRestoring())
            return "<ORANGE>Preset restore not finished: it goes on when the pedal is plugged in again.";
        // Nor a change of a setting that did not take.
        if (const auto* chain = dynamic_cast<const SettingsChain*>(FindStateHandler(COMM_GET_MIDI_CHANNEL)))
        {
            const auto sentence = chain->GetChangeCheck().LatestSentence(m_strSerialNumber);
            if (sentence.isNotEmpty())
                return "<RED>" + sentence;
        }
    }
    return "Device connected.";
}

void DeviceEngine::TellAboutDebts(const juce::String& text)
{
    Log("<ORANGE>" + text, false);
    if (m_pStoredDebts == nullptr || m_bHoldDebtTells)
        m_heldDebtTells.add(text);
    else
        SayStatusLine("<ORANGE>" + text);
}

void DeviceEngine::EndOfUpdateRun(int state)
{
    // Idle after the chip reset, while the tool waits for the pedal, is still
    // the update. The error line comes first; what the debts tell follows at idle.
    if (!m_portFence.IsWaitingForPedal())
    {
        m_bHoldDebtTells = state == COMM_STATE_ERROR;
        m_presetBank.Debts().UpdateEnded();
        m_bHoldDebtTells = false;
    }
    if (state == COMM_STATE_IDLE && !m_heldDebtTells.isEmpty())
    {
        SayStatusLine("<ORANGE>" + m_heldDebtTells.joinIntoString(" "));
        m_heldDebtTells.clear();
    }
}
