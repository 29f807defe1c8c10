/*
 * Puts BootloaderModel behind a SimPort: onBytes() feeds the model under m_mutex, records each new
 * command and violation on the port, and passes replies to deliver(), which shapes them for the
 * wire. A cut, or the cut handler, can pull the cable on a command before any reply leaves. An
 * accepted reset write instead delivers the replies, unplugs the port and calls the reset handler
 * with the boot bit. Unplugging and the reset handler run after the lock is released, and plug()
 * power-cycles the model so each connection starts at a fresh monitor.
 */
#include "sim/BootloaderSim.h"

namespace qvsim
{
// m_config is declared before m_model, so the model is built from the config that was just moved
// in.
BootloaderSim::BootloaderSim(fakeusb::FakeUsbTree& tree, BootloaderSimConfig config)
    : m_config(std::move(config)),
      m_model(m_config.chip),
      m_port("bootloader", *this, tree, {m_config.ttyName, "03eb", "6124", fakeusb::PortShape::Acm, m_config.usbPath})
{
    m_port.setBytesPerSecond(m_config.bytesPerSecond);
}

// Stops the port's thread first so no callback can touch the model while the members are
// destroyed.
BootloaderSim::~BootloaderSim()
{
    m_port.stop();
}

// The model is power-cycled and any held replies are dropped before the port appears, so the tool
// sees a fresh monitor while flash, signature and boot bit stay as they were.
bool BootloaderSim::plug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_model.powerCycle();
        m_coalesced.clear();
    }
    return m_port.plug();
}

void BootloaderSim::unplug()
{
    m_port.unplug();
}

// Replacing the cuts restarts both the cut index and the match count.
void BootloaderSim::setCuts(std::vector<BootloaderCut> cuts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cuts = std::move(cuts);
    m_nextCut = 0;
    m_cutMatches = 0;
}

// m_nextCut advances once for each cut that struck, so it equals the count.
int BootloaderSim::cutsStruck() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_nextCut);
}

void BootloaderSim::setResetHandler(std::function<void(bool)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resetHandler = std::move(handler);
}

void BootloaderSim::setCutHandler(std::function<bool(const std::string&)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutHandler = std::move(handler);
}

void BootloaderSim::withModel(const std::function<void(BootloaderModel&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_model);
}

std::vector<uint8_t> BootloaderSim::flash() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.flash();
}

uint32_t BootloaderSim::signatureWord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.signatureWord();
}

bool BootloaderSim::bootBit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.bootBit();
}

int BootloaderSim::resets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

// Replies held for coalescing are dropped, since nobody could receive them.
void BootloaderSim::onUnplugged(SimPort&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_coalesced.clear();
}

// Runs with m_mutex held, from onCommands. Only read replies (readNumber above 0) can be delayed,
// by that read number's entry in delayedReads.
void BootloaderSim::deliver(const ModelReply& reply)
{
    const std::string bytes(static_cast<const char*>(reply.bytes.getData()), reply.bytes.getSize());
    int delay = 0;
    if (reply.readNumber > 0)
    {
        const auto it = m_config.delayedReads.find(reply.readNumber);
        if (it != m_config.delayedReads.end())
        {
            m_port.note("reply to read " + std::to_string(reply.readNumber) + " delayed "
                        + std::to_string(it->second) + " ms");
            delay = it->second;
        }
    }
    switch (m_config.delivery)
    {
        case BootloaderSimConfig::Delivery::AsWritten: m_port.send(bytes, delay); break;
        // Each byte is its own write, byteGapMs after the previous one and on top of any delay.
        // Four bytes with a 1 ms gap go at +0, +1, +2 and +3 ms.
        case BootloaderSimConfig::Delivery::ByteByByte:
            for (size_t i = 0; i < bytes.size(); ++i)
                m_port.send(bytes.substr(i, 1), delay + (int) i * m_config.byteGapMs);
            break;
        // A delayed reply flushes whatever is held and then goes alone. Otherwise replies join the
        // held bytes, and only the first of a batch schedules the flush coalesceMs later.
        case BootloaderSimConfig::Delivery::Coalesced:
            if (delay > 0)
            {
                // What is held goes first; the late reply follows on its own.
                if (!m_coalesced.empty())
                    m_port.send(m_coalesced);
                m_coalesced.clear();
                m_port.send(bytes, delay);
                break;
            }
            m_coalesced += bytes;
            if (!m_flushPending)
            {
                m_flushPending = true;
                m_port.after(m_config.coalesceMs + delay, [this] { flushCoalesced(); });
            }
            break;
    }
}

// Runs from the port's timer. It swaps the held bytes out under the lock and sends them outside
// it.
void BootloaderSim::flushCoalesced()
{
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bytes.swap(m_coalesced);
        m_flushPending = false;
    }
    if (!bytes.empty())
        m_port.send(bytes);
}

// The cut handler's pull happens here, after onCommands has released the lock.
void BootloaderSim::onBytes(SimPort& port, const char* data, size_t size)
{
    bool cut = false;
    onCommands(port, data, size, cut);
    if (cut)
    {
        port.note("cable pulled");
        port.unplug();
    }
}

// Walks the accesses not yet recorded and stops at the first one that strikes a cut, so later ones
// in the batch stay unrecorded. A cut matches commands that begin with its prefix (an empty prefix
// matches every command), counting from the previous cut. A cut {"w", 3} strikes on the third read
// after it was armed.
void BootloaderSim::onCommands(SimPort& port, const char* data, size_t size, bool& pulled)
{
    std::function<void(bool)> resetHandler;
    bool bootBit = false;
    bool struck = false;
    BootloaderCut cut;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_model.resetRequested())
            return; // the chip is restarting; nobody reads these bytes
        const auto replies = m_model.feed(data, size);

        const auto& accesses = m_model.accesses();
        for (; m_accessesRecorded < accesses.size() && !struck; ++m_accessesRecorded)
        {
            const auto& text = accesses[m_accessesRecorded].text;
            port.recordCommand(text);
            // pulled only ever becomes true; after that, the cut handler is not called again for
            // this batch, but the commands are still recorded.
            pulled = pulled || (m_cutHandler && m_cutHandler(text));
            if (m_nextCut < m_cuts.size() && text.rfind(m_cuts[m_nextCut].command, 0) == 0
                && ++m_cutMatches == m_cuts[m_nextCut].nth)
            {
                struck = true;
                cut = m_cuts[m_nextCut++];
                m_cutMatches = 0;
            }
        }
        if (pulled)
            return; // unplugged by the caller, without the lock
        const auto& violations = m_model.violations();
        for (; m_violationsRecorded < (size_t) violations.size(); ++m_violationsRecorded)
            port.recordViolation(violations[(int) m_violationsRecorded].toStdString());

        if (struck)
        {
            // No reply leaves; whatever else arrived with the command is lost
            // with the board.
            m_accessesRecorded = accesses.size();
            // Replies held from earlier commands are dropped as well.
            m_coalesced.clear();
        }
        else
        {
            for (const auto& reply : replies)
                deliver(reply);
            // Without a reset request the call ends here. With one, this batch's replies have
            // already gone to the port before it unplugs below.
            if (!m_model.resetRequested())
                return;
            ++m_resets;
            bootBit = m_model.bootBit();
            resetHandler = m_resetHandler;
        }
    }
    if (struck)
    {
        port.note("fault: unplug on \"" + cut.command + "\" #" + std::to_string(cut.nth));
        port.unplug();
        // A replug goes through plug(), so the monitor restarts while the chip keeps whatever the
        // cut command did.
        if (cut.replugAfterMs >= 0)
            port.after(cut.replugAfterMs, [this] { plug(); });
        return;
    }
    // The handler gets the boot bit as it stood when the reset arrived.
    port.note(bootBit ? "reset: boot from flash" : "reset: back to the monitor");
    port.unplug();
    if (resetHandler)
        resetHandler(bootBit);
}
} // namespace qvsim
