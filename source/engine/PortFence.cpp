#include "engine/PortFence.h"

namespace
{
constexpr int kBootloader = 0;
}

void PortFence::BeginUpdate(const std::vector<PortEntry>& listed, const juce::String& ownPath,
                            const juce::String& serial)
{
    m_passedOver.clear();
    m_strOwnPath = ownPath;
    m_strSerial = serial;
    m_bActive = true;
    m_bReset = false;
    AddListed(listed);
}

void PortFence::AddListed(const std::vector<PortEntry>& listed)
{
    if (!m_bActive)
        return;
    for (const auto& entry : listed)
        if (entry.second != m_strOwnPath)
            m_passedOver.addIfNotAlreadyThere(entry.second);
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
    m_strOwnPath.clear();
    m_strSerial.clear();
}

bool PortFence::PedalIdentified(const juce::String& path, const juce::String& serial)
{
    if (!m_bActive)
        return true;
    if (m_strSerial.isEmpty() || serial == m_strSerial)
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

bool PortFence::PassesOver(int deviceIndex, const juce::String& path) const
{
    if (m_declined.contains(path))
        return true;
    if (!m_bActive)
        return false;
    if (m_passedOver.contains(path))
        return true;
    return m_bReset && deviceIndex == kBootloader;
}

void PortFence::Prune(const std::vector<PortEntry>& listed)
{
    for (int i = m_declined.size(); --i >= 0;)
        if (!Listed(listed, m_declined[i]))
            m_declined.remove(i);
    for (int i = m_passedOver.size(); --i >= 0;)
        if (!Listed(listed, m_passedOver[i]))
            m_passedOver.remove(i);
}

bool PortFence::Listed(const std::vector<PortEntry>& listed, const juce::String& path)
{
    for (const auto& entry : listed)
        if (entry.second == path)
            return true;
    return false;
}
