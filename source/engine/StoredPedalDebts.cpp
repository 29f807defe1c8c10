#include "engine/StoredPedalDebts.h"

#include "presets/PedalDebts.h"

StoredPedalDebts::StoredPedalDebts(PedalDebts& debts, juce::PropertiesFile* settings, const juce::File& backupFolder)
    : m_debts(debts), m_pSettings(settings)
{
    if (m_pSettings != nullptr)
    {
        m_debts.FromText(m_pSettings->getValue(kKey), backupFolder);
        const auto old = m_pSettings->getValue(kOldRestoreKey);
        if (old.isNotEmpty())
        {
            m_debts.TakeSingleRestore(old, backupFolder);
            m_pSettings->removeValue(kOldRestoreKey);
        }
        // What was not taken is not read again at the next start; what was
        // taken is kept in this version's form.
        Store(true);
    }
    m_debts.onChange = [this](bool settled) { Store(settled); };
}

StoredPedalDebts::~StoredPedalDebts()
{
    m_debts.onChange = nullptr;
    Store(true);
}

void StoredPedalDebts::Store(bool settled)
{
    if (m_pSettings == nullptr)
        return;
    const auto text = m_debts.ToText();
    if (text.isEmpty())
        m_pSettings->removeValue(kKey);
    else
        m_pSettings->setValue(kKey, text);
    // A record of a running restore is written with the next settled change
    // (or within the store's own delay): its loss only sends that record again.
    if (settled)
        m_pSettings->saveIfNeeded();
}
