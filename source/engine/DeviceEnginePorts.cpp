// The ports of an update: which bootloader port is the pedal's, which ports an
// update passes over, the pedal found again after it, and bootloaders the user
// declined.
#include "engine/DeviceEngine.h"

#include "engine/BootloaderStates.h"

namespace
{
// What the status line says while a declined bootloader stays plugged in.
juce::String DeclinedText(const juce::String& name, bool recovery)
{
    return "<ORANGE>" + name + (recovery ? " not recovered" : " not updated")
           + ": still in its bootloader. Unplug it and plug it in again to be asked again.";
}

juce::String PedalNotBackText(const juce::String& name)
{
    return "Your " + name + " did not come back after the update.\n\n"
           "Please disconnect it, power-cycle it, then connect it again.\n"
           "Devices that were connected before the update are ignored until they are unplugged.";
}
} // namespace

void DeviceEngine::NoteBootloaderPortsBeforeUpdate()
{
    m_strUpdatedPortPath = GetOpenPortPath();
    m_nUpdatedDevice = m_nDeviceIndex;
    m_bBootloaderPortsNoted = true;
    // An update that did not start at "Update" (the engine driven directly)
    // fences the ports here.
    if (m_portFence.IsUpdateActive())
        m_portFence.AddListed(ListAllPorts());
    else
        BeginUpdatePortFence();
    const auto before = ListDevicePorts(DEVICE_BOOTLOADER);
    if (!before.isEmpty())
        DebugLogger::Log("Bootloader ports before the update (passed over): " + before.joinIntoString(", "));
}

void DeviceEngine::WaitForBootloaderTick()
{
    bool found = false;
    if (m_bRecoveryMode)
    {
        // The chip already runs its monitor on the port that is open.
        found = ScanSerialPorts(DEVICE_BOOTLOADER) == DEVICE_BOOTLOADER;
    }
    else
    {
        // The monitor's USB ids are the chip maker's and shared by other boards:
        // only a port that appeared after the pedal left can be the pedal's.
        const bool pedalGone = m_nUpdatedDevice == DEVICE_NONE || m_strUpdatedPortPath.isEmpty()
                               || !ListDevicePorts(m_nUpdatedDevice).contains(m_strUpdatedPortPath);
        if (pedalGone)
            found = ScanSerialPorts(DEVICE_BOOTLOADER) == DEVICE_BOOTLOADER;
    }

    if (found)
    {
        m_bBootloaderPortsNoted = false;
        SetDeviceIndex(DEVICE_BOOTLOADER);
        SetState(COMM_STATE_FOUND_BOOTLOADER, false);
        EnterNextStateAtOnce(); // the handshake follows the open at once
    }
    else if (Now() > m_tBootloaderDeadline)
    {
        m_bBootloaderPortsNoted = false;
        ShowBootloaderError({});
    }
}

void DeviceEngine::BeginUpdatePortFence()
{
    // In recovery the pedal's serial number is unknown: the first pedal found
    // after the reset ends the wait.
    const auto serial = m_bRecoveryMode || m_strSerialNumber == "None" ? juce::String() : m_strSerialNumber;
    m_portFence.BeginUpdate(ListAllPorts(), GetOpenPortPath(), serial);
}

PedalDebts::Pedal DeviceEngine::ConnectedPedal()
{
    PedalDebts::Pedal pedal { m_nDeviceIndex, m_strSerialNumber, {} };
    const auto path = GetOpenPortPath();
    if (path.isNotEmpty())
        for (const auto& port : ListAllPorts())
            if (port.path == path)
                pedal.socket = port.usbDevice;
    return pedal;
}

bool DeviceEngine::AcceptIdentifiedPedal()
{
    const auto expected = m_portFence.Serial();
    // The updated board back on its socket may give another serial number
    // than before its flash.
    const bool board = m_presetBank.Debts().IsHandedOverBoard(ConnectedPedal());
    if (m_portFence.PedalIdentified(GetOpenPortPath(), m_strSerialNumber, board))
        return true;
    Log("<RED>S/N " + m_strSerialNumber + " is not the updated pedal (S/N " + expected + "): passed over.", false);
    ++m_nQuietDisconnects;
    ResetConnection();
    SetState(COMM_SCAN_FOR_DEVICES, false);
    return false;
}

void DeviceEngine::StopWaitingForPedal()
{
    Log("<RED>The updated pedal (S/N " + m_portFence.Serial()
            + ") has not come back; the ports listed before the update stay passed over until unplugged.",
        false);
    // The fence first: the alert's modal loop may let the scan run.
    m_portFence.GiveUpWaiting();
    m_presetBank.Debts().UpdateEnded();
    const int device = static_cast<int>(m_nTargetDevice);
    ShowErrorAlert(PedalNotBackText(device >= DEVICE_VELORAN && device < DEVICE_COUNT ? DeviceName(device)
                                                                                       : juce::String("device")),
                   0);
}

void DeviceEngine::DeclineBootloader()
{
    m_portFence.EndUpdate();
    const auto path = GetOpenPortPath();
    if (path.isNotEmpty())
    {
        m_portFence.Decline(path);
        Log("Bootloader on " + path + " passed over until it is unplugged.", false);
        ++m_nQuietDisconnects;
    }
    const int device = static_cast<int>(m_nTargetDevice);
    const auto declined = DeclinedText(device >= DEVICE_VELORAN && device < DEVICE_COUNT ? DeviceName(device)
                                                                                       : juce::String("Pedal"),
                                       m_bRecoveryMode);
    ResetConnection();
    m_nTickMs = 100;
    SetState(COMM_SCAN_FOR_DEVICES, false);
    // The window says it until a device is found: the pedal is left on its
    // old image, and only a new plug-in asks about it again.
    Log(declined, false);
    AddLogLine(declined, true);
    m_bHoldErrorStatus = true;
}

DeviceEngine::AskedBoard DeviceEngine::NoteAskedBoard()
{
    AskedBoard board { GetOpenPortPath(), {}, GetPortOpenCount() };
    for (const auto& port : ListAllPorts())
        if (port.path == board.path)
            board.usbDevice = port.usbDevice;
    return board;
}

bool DeviceEngine::VoidAnswerIfBoardChanged(const AskedBoard& asked)
{
    // Asked with no port open, the answer reaches no board unless one has
    // been opened since.
    if (asked.path.isEmpty() && !IsPortOpen())
        return false;
    bool same = asked.path.isNotEmpty() && IsPortOpen() && !IsPortHungUp() && GetOpenPortPath() == asked.path
                && GetPortOpenCount() == asked.connection;
    if (same)
    {
        bool listed = false;
        for (const auto& port : ListAllPorts())
            if (port.path == asked.path)
            {
                listed = true;
                same = asked.usbDevice.isEmpty() || port.usbDevice == asked.usbDevice;
            }
        same = same && listed;
    }
    if (same)
        return false;

    Log("<RED>The board on " + asked.path + " went away while the question showed: the answer is void.", false);
    auto* flash = dynamic_cast<BootloaderStates*>(FindStateHandler(COMM_GET_DEVICE_PLATFORM));
    if (flash != nullptr && flash->IsWaitingForAnswer())
    {
        flash->DropQuestion();
    }
    else
    {
        // The update offer (or its follow-up question) was about the pedal
        // that has gone: the one found now is offered the update anew.
        m_bAskUpdateAgain = true;
        ForgetChangedBoard();
    }
    return true;
}

bool DeviceEngine::AskUpdateAgainIfDue()
{
    // Idle without a pedal (the tick before the scan starts, say) waits for
    // the next pedal that is read.
    const int device = m_nDeviceIndex;
    if (!m_bAskUpdateAgain || device < DEVICE_VELORAN || device >= DEVICE_COUNT || m_strSerialNumber.isEmpty())
        return false;
    m_bAskUpdateAgain = false;
    Log("Asking about the " + DeviceName(device) + " now connected (S/N " + m_strSerialNumber + ").", false);
    GetUpdate(device, false);
    return true;
}

void DeviceEngine::ForgetChangedBoard()
{
    m_portFence.EndUpdate();
    ResetConnection();
    m_nTickMs = 100;
    SetState(COMM_SCAN_FOR_DEVICES, false);
}
