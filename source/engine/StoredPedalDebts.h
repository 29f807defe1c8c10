#pragma once
// Keeps what the pedals are owed (PedalDebts) in the settings store: loads it
// when the tool starts -- with what earlier versions stored -- and writes
// it back as it was taken, then every change at once, so that a tool that is
// killed goes on from its last settled state at the next start.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class PedalDebts;

class StoredPedalDebts
{
public:
    static constexpr const char* kKey = "pedalDebts";
    static constexpr const char* kOldRestoreKey = "pendingRestore";

    // `backupFolder` is where the tool writes its automatic backups.
    StoredPedalDebts(PedalDebts& debts, juce::PropertiesFile* settings, const juce::File& backupFolder);
    ~StoredPedalDebts();
    StoredPedalDebts(const StoredPedalDebts&) = delete;
    StoredPedalDebts& operator=(const StoredPedalDebts&) = delete;

private:
    void Store(bool settled);

    PedalDebts& m_debts;
    juce::PropertiesFile* m_pSettings = nullptr;
};
