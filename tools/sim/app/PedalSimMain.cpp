// qv-pedal-sim: runs one simulated pedal on a pseudo-terminal, published in a
// fake USB tree, for demos and for tests of the real binary.
//
//   qv-pedal-sim [--root DIR] [--model 1|2|3] [--firmware TEXT] [--serial TEXT]
//                [--tty NAME] [--rate BYTES_PER_S] [--update-delay MS]
//                [--midi N] [--bpm N] [--drykill N] [--pingpong N]
//                [--flashed-firmware TEXT] [--signature HEX] [--in-bootloader]
//                [--no-bootloader] [--verbose]
//
// Prints the tree's folder as its first line on standard output; start the tool
// with QV_DEVICE_ROOT set to it. Lines on standard input: "unplug", "plug",
// "quit". Ends on "quit", SIGINT or SIGTERM; exits with 3 when the pedal or its
// bootloader saw a protocol violation (listed on standard error), else 0. A
// folder it made itself (no --root) is removed at the end.
//
// "Update" hands the port over to the ROM bootloader (ttyACM1) after the update
// delay; a reset with the boot bit set brings the pedal back, reporting the
// --flashed-firmware version when one is given. --in-bootloader starts with the
// bootloader alone (a pedal whose firmware is missing); its user signature is
// the model's unless --signature gives another word (FFFFFFFF: blank).
#include "fakeusb/FakeUsbTree.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
void usage()
{
    std::fprintf(stderr,
                 "usage: qv-pedal-sim [--root DIR] [--model 1|2|3] [--firmware TEXT] [--serial TEXT]\n"
                 "                    [--tty NAME] [--rate BYTES_PER_S] [--update-delay MS]\n"
                 "                    [--midi N] [--bpm N] [--drykill N] [--pingpong N]\n"
                 "                    [--flashed-firmware TEXT] [--signature HEX] [--in-bootloader]\n"
                 "                    [--no-bootloader] [--verbose]\n");
}

bool parseInt(const char* text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0')
        return false;
    value = static_cast<int>(v);
    return true;
}

// Prints the record's events from `from` on to standard error.
size_t printEvents(const qvsim::WireRecord& record, size_t from)
{
    const auto events = record.events();
    static const char* const kinds[] = {"command", "reply", "VIOLATION", "event"};
    for (size_t i = from; i < events.size(); ++i)
        std::fprintf(stderr, "%10.3f %s %s %s\n", events[i].ms, events[i].source.c_str(),
                     kinds[static_cast<int>(events[i].kind)], qvsim::WireRecord::printable(events[i].text).c_str());
    return events.size();
}
} // namespace

int main(int argc, char** argv)
{
    qvsim::PedalConfig config;
    juce::String rootArg;
    bool verbose = false;
    bool withBootloader = true;
    bool inBootloader = false;
    std::string flashedFirmware;
    std::string signatureText;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needInt = [&](int& target)
        {
            if (value == nullptr || !parseInt(value, target))
            {
                std::fprintf(stderr, "qv-pedal-sim: %s needs a number\n", arg.c_str());
                std::exit(2);
            }
            ++i;
        };
        auto needText = [&](std::string& target)
        {
            if (value == nullptr)
            {
                std::fprintf(stderr, "qv-pedal-sim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            target = value;
            ++i;
        };
        int rate = 0;
        std::string root;
        if (arg == "--root")
        {
            needText(root);
            rootArg = juce::String(root);
        }
        else if (arg == "--model")
            needInt(config.model);
        else if (arg == "--firmware")
            needText(config.firmwareVersion);
        else if (arg == "--serial")
            needText(config.serialNumber);
        else if (arg == "--tty")
            needText(config.ttyName);
        else if (arg == "--rate")
        {
            needInt(rate);
            config.bytesPerSecond = rate;
        }
        else if (arg == "--update-delay")
            needInt(config.updateDelayMs);
        else if (arg == "--midi")
            needInt(config.settings.midiChannel);
        else if (arg == "--bpm")
            needInt(config.settings.bpmMode);
        else if (arg == "--drykill")
            needInt(config.settings.dryKill);
        else if (arg == "--pingpong")
            needInt(config.settings.pingPong);
        else if (arg == "--flashed-firmware")
            needText(flashedFirmware);
        else if (arg == "--signature")
            needText(signatureText);
        else if (arg == "--in-bootloader")
            inBootloader = true;
        else if (arg == "--no-bootloader")
            withBootloader = false;
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--help")
        {
            usage();
            return 0;
        }
        else
        {
            usage();
            return 2;
        }
    }
    if (config.model < 1 || config.model > 3)
    {
        std::fprintf(stderr, "qv-pedal-sim: --model must be 1, 2 or 3\n");
        return 2;
    }
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.signature = qvsim::simModel(config.model)->signature;
    bootConfig.bytesPerSecond = config.bytesPerSecond;
    if (!signatureText.empty())
    {
        char* end = nullptr;
        bootConfig.chip.signature = static_cast<uint32_t>(std::strtoul(signatureText.c_str(), &end, 16));
        if (end == signatureText.c_str() || *end != '\0')
        {
            std::fprintf(stderr, "qv-pedal-sim: --signature needs a hex word\n");
            return 2;
        }
    }
    if (inBootloader && !withBootloader)
    {
        std::fprintf(stderr, "qv-pedal-sim: --in-bootloader needs the bootloader\n");
        return 2;
    }

    // Signals are taken through a descriptor; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    juce::File rootFolder;
    bool ownFolder = false;
    if (rootArg.isNotEmpty())
    {
        rootFolder = juce::File::getCurrentWorkingDirectory().getChildFile(rootArg);
        if (!rootFolder.createDirectory())
        {
            std::fprintf(stderr, "qv-pedal-sim: cannot create %s\n", rootFolder.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    else
    {
        char folderTemplate[] = "/tmp/qv-pedal-sim-XXXXXX";
        if (mkdtemp(folderTemplate) == nullptr)
        {
            std::perror("qv-pedal-sim: mkdtemp");
            return 1;
        }
        rootFolder = juce::File(folderTemplate);
        ownFolder = true;
    }

    int result = 0;
    {
        fakeusb::FakeUsbTree tree(rootFolder);
        qvsim::PedalSim pedal(tree, config);
        qvsim::BootloaderSim boot(tree, bootConfig);
        boot.port().setRecord(pedal.port().recordPtr()); // one timeline for both
        if (withBootloader)
        {
            pedal.setUpdateHandler([&boot] { boot.plug(); });
            boot.setResetHandler(
                [&pedal, &boot, flashedFirmware](bool bootFromFlash)
                {
                    if (!bootFromFlash)
                        boot.plug();
                    else
                    {
                        if (!flashedFirmware.empty())
                            pedal.setFirmwareVersion(flashedFirmware);
                        pedal.plug();
                    }
                });
        }
        else
            pedal.setUpdateHandler([&pedal] { pedal.port().note("no bootloader: the pedal stays away"); });

        if (!(inBootloader ? boot.plug() : pedal.plug()))
        {
            std::fprintf(stderr, "qv-pedal-sim: cannot create the pseudo-terminal\n");
            result = 1;
        }
        else
        {
            std::printf("%s\n", rootFolder.getFullPathName().toRawUTF8());
            std::fflush(stdout);
            if (inBootloader)
                std::fprintf(stderr, "qv-pedal-sim: bootloader of a %s on %s (%s), signature %08X\n",
                             qvsim::simModel(config.model)->name, boot.port().devNode().getFullPathName().toRawUTF8(),
                             boot.port().slavePath().c_str(), unsigned(bootConfig.chip.signature));
            else
                std::fprintf(stderr, "qv-pedal-sim: %s on %s (%s), firmware %s, serial %s\n",
                             qvsim::simModel(config.model)->name,
                             pedal.port().devNode().getFullPathName().toRawUTF8(), pedal.port().slavePath().c_str(),
                             config.firmwareVersion.c_str(), config.serialNumber.c_str());

            bool stdinOpen = true;
            size_t printed = 0;
            std::string input;
            for (;;)
            {
                // Once standard input has ended it is left out (a negative
                // descriptor): its hang-up would otherwise wake every poll at once.
                pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
                ::poll(fds, 2, 100);
                if (verbose)
                    printed = printEvents(pedal.record(), printed);
                if (fds[0].revents & POLLIN)
                    break;
                if (!(fds[1].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[256];
                const auto n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
                if (n <= 0)
                {
                    stdinOpen = false; // no more commands; run until a signal
                    continue;
                }
                input.append(buffer, static_cast<size_t>(n));
                bool quit = false;
                size_t lf;
                while ((lf = input.find('\n')) != std::string::npos)
                {
                    const auto line = juce::String(input.substr(0, lf)).trim();
                    input.erase(0, lf + 1);
                    if (line == "quit")
                        quit = true;
                    else if (line == "unplug")
                    {
                        pedal.unplug();
                        boot.unplug();
                    }
                    else if (line == "plug")
                        pedal.plug();
                    else if (line.isNotEmpty())
                        std::fprintf(stderr, "qv-pedal-sim: commands are plug, unplug, quit\n");
                }
                if (quit)
                    break;
            }
            if (verbose)
                printEvents(pedal.record(), printed);
        }
        // Both threads stop before either device goes: their handlers reach
        // each other.
        pedal.port().stop();
        boot.port().stop();
        const auto violations = pedal.record().violations();
        for (const auto& v : violations)
            std::fprintf(stderr, "qv-pedal-sim: violation: %s\n", qvsim::WireRecord::printable(v).c_str());
        if (result == 0 && !violations.empty())
            result = 3;
    }
    if (ownFolder)
        rootFolder.deleteRecursively();
    return result;
}
