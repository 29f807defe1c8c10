/*
 * Connects a flash programmer to the device engine. The engine's entry and tick calls for the
 * bootloader states become the programmer's Enter and Tick. Serial data the engine's text reader
 * does not take itself (binary bytes, bootloader lines) is passed to the programmer. Each host
 * call the programmer makes is forwarded to engine methods or to engine fields such as
 * m_nCommState, m_nNextCommState, m_nTickMs, m_nExpectedSignature and m_bRecoveryMode. The object
 * is the engine's data sink from construction until destruction.
 */
#include "engine/BootloaderStates.h"

#include "engine/DeviceEngine.h"
#include "serial/SerialPortInputStream.h"

BootloaderStates::BootloaderStates(DeviceEngine& engine)
    : m_engine(engine), m_programmer(*this, [] { return juce::Time::getMillisecondCounterHiRes(); })
{
    // Binary bytes and bootloader lines reach this object only from here on; the destructor clears
    // the pointer so the engine does not call into a destroyed sink.
    m_engine.SetBootloaderDataSink(this);
}

BootloaderStates::~BootloaderStates()
{
    m_engine.SetBootloaderDataSink(nullptr);
}

void BootloaderStates::InitState(int state)
{
    // The image in m_firmwareImage is handed over only on entering the read-info state, so the
    // download must have filled it by then.
    if (state == FlashProgrammer::kStateReadInfo)
        m_programmer.SetImage(m_engine.m_firmwareImage);
    m_programmer.Enter(state);
}

void BootloaderStates::RunState(int state)
{
    m_programmer.Tick(state);
}

void BootloaderStates::OnBinaryData(SerialPortInputStream& input)
{
    // Reads in chunks of up to 512 bytes until the stream has nothing left, passing each chunk on
    // at once.
    char bytes[512];
    for (;;)
    {
        const int n = input.read(bytes, (int) sizeof(bytes));
        if (n <= 0)
            break;
        m_programmer.OnBinaryBytes(bytes, (size_t) n);
        if (m_engine.GetInputStream() != &input)
            break; // the port went away meanwhile
    }
}

void BootloaderStates::OnBootloaderLine(int state, const juce::String& line)
{
    // Lines the programmer does not want in this state are dropped here.
    if (m_programmer.WantsLine(state, line))
        m_programmer.OnLine(line);
}

// ---------------------------------------------------------------------------
// FlashProgrammer::Host

void BootloaderStates::WriteMonitor(const std::string& bytes)
{
    // Every write to the monitor first sets the repaint interval to 1000 ms and marks transmit
    // activity.
    m_engine.m_msRepaintInterval = 1000;
    m_engine.SetTxActive();
    m_engine.WriteBytes(bytes.data(), bytes.size());
}

void BootloaderStates::DrainInput()
{
    m_engine.DrainInput();
}

void BootloaderStates::SetTextMode(bool textMode)
{
    m_engine.SetTextMode(textMode);
    // Entering binary mode also asks the input stream to notify on every byte; returning to text
    // mode leaves the notify setting unchanged.
    if (!textMode)
        if (auto* input = m_engine.GetInputStream())
            input->setNotify(SerialPortInputStream::notifyEveryByte, 0);
}

int BootloaderStates::GetHandshakeState()
{
    return m_engine.GetHandshakeState();
}

void BootloaderStates::SetHandshakeState(int value)
{
    m_engine.SetHandshakeState(value);
}

int BootloaderStates::GetState()
{
    return m_engine.m_nCommState;
}

int BootloaderStates::GetRequestedState()
{
    return m_engine.m_nNextCommState;
}

void BootloaderStates::RequestState(int state)
{
    // Only requests the state (runNow false); the engine's step enters it.
    m_engine.SetState(state, false);
}

void BootloaderStates::SetTickMs(int ms)
{
    m_engine.m_nTickMs = ms;
}

bool BootloaderStates::HasMonitorLeft()
{
    // The monitor counts as gone when no port is open or the open port has hung up.
    return !m_engine.IsPortOpen() || m_engine.IsPortHungUp();
}

void BootloaderStates::SetErrorState(const juce::String& message, int stateAfter)
{
    m_engine.SetErrorState(message, stateAfter);
}

void BootloaderStates::Log(const juce::String& text, bool replaceLast)
{
    m_engine.Log(text, replaceLast);
}

void BootloaderStates::LogFileOnly(const juce::String& text)
{
    DebugLogger::Log(text);
}

void BootloaderStates::AddLogLine(const juce::String& text, bool repaint)
{
    m_engine.AddLogLine(text, repaint);
}

void BootloaderStates::ShowBootloaderError(const juce::String& text)
{
    m_engine.ShowBootloaderError(text);
}

void BootloaderStates::ShowBootloaderFatalError()
{
    m_engine.ShowBootloaderFatalError();
}

void BootloaderStates::ErrorMessage(const juce::String& title, const juce::String& text)
{
    m_engine.ErrorMessage(title, text, false);
}

void BootloaderStates::ShowDeviceUpdateProgress(const juce::String& message, float progress)
{
    m_engine.ShowDeviceUpdateProgress(message, progress);
}

void BootloaderStates::SetProgress(float progress)
{
    m_engine.SetProgress(progress);
}

void BootloaderStates::CloseProgressWindow()
{
    m_engine.CloseProgressWindow();
}

void BootloaderStates::HoldOffTooltips()
{
    m_engine.HideTooltip();
    // A delay of 150000 ms keeps tooltips away during the update; ReleaseTooltips and
    // OnUpdateCancelled both set it back to 1500 ms.
    m_engine.SetTooltipDelay(150000);
}

void BootloaderStates::ReleaseTooltips()
{
    m_engine.SetTooltipDelay(1500);
}

void BootloaderStates::SetTrackerState(int state)
{
    if (onTrackerState)
        onTrackerState(state);
}

juce::uint32 BootloaderStates::GetExpectedSignature()
{
    return m_engine.m_nExpectedSignature;
}

void BootloaderStates::SetExpectedSignature(juce::uint32 signature)
{
    m_engine.m_nExpectedSignature = signature;
}

int BootloaderStates::GetTargetDevice()
{
    return (int) m_engine.m_nTargetDevice;
}

juce::uint32 BootloaderStates::DevicePlatformKey(int device)
{
    return m_engine.DevicePlatformKey(device);
}

bool BootloaderStates::IsRecoveryMode()
{
    return m_engine.m_bRecoveryMode;
}

void BootloaderStates::OnReprogrammed(bool inRecovery, int quietDisconnects)
{
    // The pedal comes back from its bootloader erased: its backup goes back in.
    m_engine.GetPresetBank().Debts().Erased();
    // Marks the pedal as needing a power cycle and resets the port fence. In recovery mode it also
    // leaves recovery and records the reprogramming.
    m_engine.m_bPowerCycleNeeded = true;
    m_engine.m_portFence.ChipReset();
    if (inRecovery)
    {
        m_engine.m_bRecoveryMode = false;
        m_engine.m_bReprogrammedInRecovery = true;
    }
    m_engine.m_nQuietDisconnects = quietDisconnects;
}

void BootloaderStates::OnPlatformSignature(juce::uint32)
{
    m_engine.OnPlatformSignature();
}

void BootloaderStates::UpdateTheme(int device)
{
    m_engine.UpdateTheme(device);
}

void BootloaderStates::OnRecoveryDeviceIdentified(int device)
{
    if (m_engine.m_bRecoveryMode && onRecoveryDevice)
        onRecoveryDevice(device);
    // Asks for the update with force set, whether or not recovery mode is on.
    m_engine.GetUpdate(device, true);
}

bool BootloaderStates::OnBlankSignature()
{
    // Without a handler, a blank signature is answered with false.
    return onBlankSignature ? onBlankSignature() : false;
}

void BootloaderStates::OnUpdateCancelled()
{
    m_engine.CloseProgressWindow();
    m_engine.SetTooltipDelay(1500);
    m_engine.SetTextMode(true);
    // The board stays as it is, and the scan passes it over until it is
    // unplugged: a pedal plugged in beside it is found as usual.
    if (m_bDroppingQuestion)
        m_engine.ForgetChangedBoard();
    else
        m_engine.DeclineBootloader();
}

void BootloaderStates::DropQuestion()
{
    // The flag is true only while CancelRecovery runs, so a cancellation that happens inside that
    // call takes the ForgetChangedBoard branch.
    m_bDroppingQuestion = true;
    m_programmer.CancelRecovery();
    m_bDroppingQuestion = false;
}
