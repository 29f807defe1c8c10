#pragma once
// Which listed serial ports the scan must pass over.
//
// - During an update: from "Update" until the updated pedal is identified
//   again (or the update ends with an error before the chip reset), every port
//   that was listed before "Update" (other boards, perhaps with the chip
//   maker's bootloader ids) is passed over; only the pedal's own port is not.
//   The pedal's bootloader comes up in the pedal's own USB socket: a
//   bootloader on any other USB device is passed over until the chip reset,
//   whenever it was plugged in. After the chip reset no bootloader is opened
//   either: the tool waits for its pedal, up to the scan's time-out. A pedal
//   found meanwhile whose serial number is not the updated pedal's is passed
//   over too. When the wait times out, the ports listed before "Update" stay
//   passed over until they are unplugged: none of them is the user's pedal.
// - A bootloader the user declined (Cancel on the recovery or the model
//   question) is passed over until it is unplugged.
//
// A port that is no longer listed is forgotten: plugged in again, it is a new
// port. Pure bookkeeping; the engine asks it and tells it what happened.
#include "serial/SerialPort.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class PortFence
{
public:
    using PortEntry = SerialPort::PortEntry;

    // "Update" was accepted for the device on `ownPath` (its serial number, or
    // empty when unknown, as in recovery). `listed` are the ports listed now.
    void BeginUpdate(const std::vector<PortEntry>& listed, const juce::String& ownPath, const juce::String& serial);
    // Ports listed later in the update, before the pedal leaves its port, are
    // passed over as well.
    void AddListed(const std::vector<PortEntry>& listed);
    // The chip was reset: no bootloader is opened until the pedal is back.
    void ChipReset();
    // The update ended before the reset (an error or a cancel), or the scan's
    // time-out passed while waiting for the pedal after it: every port is
    // free again (declined bootloaders excepted).
    void EndUpdate();
    // The wait for the pedal after the reset timed out: the update ends, but
    // the ports listed before "Update" stay passed over until unplugged.
    void GiveUpWaiting();
    // A pedal told its serial number. True when it may be used: no update is
    // waiting for its pedal, or it is the updated pedal (which ends the wait):
    // its serial number, or `updatedBoard` (the updated board is back on its
    // socket, whatever serial number it gives now). False: another pedal,
    // whose port `path` is then passed over.
    bool PedalIdentified(const juce::String& path, const juce::String& serial, bool updatedBoard = false);

    // The user declined the bootloader on `path`.
    void Decline(const juce::String& path);

    // True when the scan must not open the listed port for device
    // `deviceIndex` (0 = the bootloader).
    bool PassesOver(int deviceIndex, const PortEntry& port) const;
    // Forgets ports that are no longer listed.
    void Prune(const std::vector<PortEntry>& listed);

    bool IsUpdateActive() const { return m_bActive; }
    bool IsWaitingForPedal() const { return m_bActive && m_bReset; }
    const juce::String& Serial() const { return m_strSerial; }
    // The USB device of the updated pedal's port (empty when unknown).
    const juce::String& PedalUsbDevice() const { return m_strOwnUsbDevice; }

private:
    static bool Listed(const std::vector<PortEntry>& listed, const juce::String& path);

    juce::StringArray m_passedOver;
    juce::StringArray m_listedBefore; // before "Update" (a subset of m_passedOver)
    juce::StringArray m_declined;
    juce::StringArray m_heldOver; // listed before an update whose pedal never came back
    juce::String m_strOwnPath;
    juce::String m_strOwnUsbDevice;
    juce::String m_strSerial;
    bool m_bActive = false;
    bool m_bReset = false;
};
