/*
 * Tracks which serial ports the scan must skip during a pedal update, after a failed wait and
 * after a declined bootloader. BeginUpdate records the pedal's path, USB device and serial and
 * passes over every other listed port; AddListed widens that set, ChipReset and PedalIdentified
 * move the update on, and EndUpdate or GiveUpWaiting end it. PassesOver answers the scan from
 * these lists, and Prune forgets paths that are no longer listed.
 */
#include "engine/PortFence.h"

namespace
{
constexpr int kBootloader = 0;
}

void PortFence::BeginUpdate(const std::vector<PortEntry>& listed, const juce::String& ownPath,
                            const juce::String& serial)
{
    m_passedOver.clear();
    m_listedBefore.clear();
    m_strOwnPath = ownPath;
    m_strOwnUsbDevice.clear();
    // The own USB device comes from the listed entry whose path matches ownPath; it stays empty
    // when no entry matches.
    for (const auto& entry : listed)
        if (entry.path == ownPath)
            m_strOwnUsbDevice = entry.usbDevice;
    m_strSerial = serial;
    m_bActive = true;
    m_bReset = false;
    // Runs after m_bActive is set, since AddListed records nothing while no update is active.
    AddListed(listed);
}

void PortFence::AddListed(const std::vector<PortEntry>& listed)
{
    if (!m_bActive)
        return;
    for (const auto& entry : listed)
    {
        if (entry.path == m_strOwnPath)
            continue;
        m_passedOver.addIfNotAlreadyThere(entry.path);
        m_listedBefore.addIfNotAlreadyThere(entry.path);
    }
}

void PortFence::ChipReset()
{
    if (m_bActive)
        m_bReset = true;
}

void PortFence::EndUpdate()
{
    m_bActive = false;
    m_bReset = false;
    m_passedOver.clear();
    m_listedBefore.clear();
    m_strOwnPath.clear();
    m_strOwnUsbDevice.clear();
    m_strSerial.clear();
}

void PortFence::GiveUpWaiting()
{
    // Copied before EndUpdate because m_heldOver is the only list that EndUpdate does not clear.
    for (const auto& path : m_listedBefore)
        m_heldOver.addIfNotAlreadyThere(path);
    EndUpdate();
}

bool PortFence::PedalIdentified(const juce::String& path, const juce::String& serial, bool updatedBoard)
{
    if (!m_bActive)
        return true;
    // An empty stored serial, as in recovery, accepts whichever pedal identifies first.
    if (m_strSerial.isEmpty() || serial == m_strSerial || updatedBoard)
    {
        EndUpdate();
        return true;
    }
    m_passedOver.addIfNotAlreadyThere(path);
    return false;
}

void PortFence::Decline(const juce::String& path)
{
    if (path.isNotEmpty())
        m_declined.addIfNotAlreadyThere(path);
}

bool PortFence::PassesOver(int deviceIndex, const PortEntry& port) const
{
    if (m_declined.contains(port.path) || m_heldOver.contains(port.path))
        return true;
    if (!m_bActive)
        return false;
    if (m_passedOver.contains(port.path))
        return true;
    // A non-bootloader port that is in none of the lists is opened.
    if (deviceIndex != kBootloader)
        return false;
    if (m_bReset)
        return true;
    // Where the pedal's socket is unknown (no USB device listed for its port),
    // only the ports listed before the update are told apart.
    return m_strOwnUsbDevice.isNotEmpty() && port.usbDevice != m_strOwnUsbDevice;
}

void PortFence::Prune(const std::vector<PortEntry>& listed)
{
    // Walks backwards so that remove(i) never shifts an index that is still to be checked.
    for (int i = m_declined.size(); --i >= 0;)
        if (!Listed(listed, m_declined[i]))
            m_declined.remove(i);
    for (auto* paths : { &m_passedOver, &m_listedBefore, &m_heldOver })
        for (int i = paths->size(); --i >= 0;)
            if (!Listed(listed, (*paths)[i]))
                paths->remove(i);
}

bool PortFence::Listed(const std::vector<PortEntry>& listed, const juce::String& path)
{
    for (const auto& entry : listed)
        if (entry.path == path)
            return true;
    return false;
}
