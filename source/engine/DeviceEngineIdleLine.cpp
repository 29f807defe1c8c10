// The status line of an idle pedal: "Device connected.", unless something the
// user must not miss stands for this pedal.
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
