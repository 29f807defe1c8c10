// The framework's X window system (its display connection) is asked for below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "AppHarness.h"
#include "common/TestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the started tool inherits the environment as it is at Start, including
// a DISPLAY set by a private display.
extern char** environ;

namespace apptest
{
// Starts Xvfb, reads back the display number it picked and points DISPLAY at it. On any failure
// m_name stays empty, so IsRunning is false.
PrivateDisplay::PrivateDisplay()
{
    int fds[2];
    // Without a pipe there is no way to learn the number, so no server is started.
    if (pipe(fds) != 0)
        return;
    // The server picks a free display number and writes it to the pipe once it
    // takes connections.
    std::vector<std::string> args { "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                    "-nolisten", "tcp" };
    // The pointers refer into args, which stays untouched until exec in the child and until the
    // function returns in the parent.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Taken before fork so the child can tell whether the parent exited before the death signal
    // was set.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls until exec. The server goes with the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent already ended before prctl took effect, no death signal would ever come,
        // so the child gives up.
        if (getppid() != parent)
            _exit(127);
        // The child keeps only the write end, whose number was passed to the server.
        close(fds[0]);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
        {
            // Sends the server's output to /dev/null so it does not mix with the test's output.
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With its own write end closed, the parent's read sees end of file if the server exits
    // without writing.
    close(fds[1]);
    if (pid < 0)
    {
        close(fds[0]);
        return;
    }
    m_pid = pid;

    std::string number;
    // The number must arrive within kEventWaitMs; each poll waits only for the time that is left.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(kEventWaitMs);
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= end)
            break;
        pollfd entry { fds[0], POLLIN, 0 };
        const int ready = poll(&entry, 1, static_cast<int>(end - now));
        // An interrupted poll or read is retried without losing the deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char c = 0;
        const ssize_t got = read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // Stops at the newline, at end of file or on an error; for "7\n" the name becomes ":7".
        if (got <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    // With no number, m_pid is still set, so the destructor still stops the server.
    if (number.empty())
        return;
    m_name = ":" + number;
    m_env = std::make_unique<qvtest::ScopedEnv>("DISPLAY", juce::String(m_name));
}

// Restores DISPLAY first, then sends SIGTERM and polls every 10 ms for up to 10 s. Only after that
// does it use SIGKILL and a blocking reap.
PrivateDisplay::~PrivateDisplay()
{
    m_env.reset();
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (waitpid(m_pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        juce::Thread::sleep(10);
    }
}

namespace
{
// Set once by UseOwnDisplayForFramework and never freed, so OwnDisplayServerPid can report that
// server.
PrivateDisplay* g_frameworkDisplay = nullptr;
}

pid_t OwnDisplayServerPid()
{
    // -1 when UseOwnDisplayForFramework never ran or its server did not start.
    return g_frameworkDisplay != nullptr && g_frameworkDisplay->IsRunning() ? g_frameworkDisplay->Pid() : -1;
}

bool UseOwnDisplayForFramework()
{
    // Both live until the process ends (the server is killed with it): the
    // framework's connection can't be closed before then, and a bare server
    // resets, forgetting the window-manager atoms, when its last client leaves.
    static PrivateDisplay* const display = g_frameworkDisplay = new PrivateDisplay();
    // Static locals are built only on the first call. The probe opens the DISPLAY just set by the
    // new server, and opening it makes the window-manager atoms exist.
    static X11Probe* const atoms = display->IsRunning() ? new X11Probe() : nullptr;
    if (!display->IsRunning() || atoms == nullptr || !atoms->IsOpen())
        return false;
    // A framework not yet connected will open DISPLAY later, which now names the private server.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr)
        return true;
    auto* connected = system->getDisplay();
    // An existing connection counts only if it goes to this server, compared by display name.
    return connected != nullptr && std::string(DisplayString(connected)) == display->Name();
}

AppProcess::~AppProcess()
{
    if (IsRunning())
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
}

// The binary's own path becomes argv[0], followed by the caller's arguments.
bool AppProcess::Start(const std::vector<std::string>& args)
{
    std::vector<std::string> all { QV_APP_BINARY };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool ok = posix_spawn(&m_pid, QV_APP_BINARY, nullptr, nullptr, argv.data(), environ) == 0;
    // Kept apart from m_pid, which IsRunning clears on reaping, so Pid still works after the
    // process ended.
    m_startedPid = ok ? m_pid : -1;
    return ok;
}

// Reaps without blocking. Status and m_bEnded are set only when this very child was reaped; a
// waitpid error also reports not running.
bool AppProcess::IsRunning()
{
    if (m_pid <= 0)
        return false;
    const pid_t r = waitpid(m_pid, &m_status, WNOHANG);
    if (r == m_pid)
    {
        m_pid = -1;
        m_bEnded = true;
        return false;
    }
    return r == 0;
}

// Polls every 20 ms. It returns -1 on timeout, when no exit was ever reaped, or when the process
// ended by a signal.
int AppProcess::WaitForExit(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (IsRunning())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return -1;
        juce::Thread::sleep(20);
    }
    if (!m_bEnded)
        return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

namespace
{
// The header keeps m_display as void* so it needs no X headers; this turns it back into a Display
// pointer.
Display* D(void* p)
{
    return static_cast<Display*>(p);
}

// Checks the window's name, then recurses while depth is at most 2, so windows up to three levels
// below the root are checked.
void CollectByName(Display* display, Window window, const std::string& name, std::vector<unsigned long>& found,
                   int depth)
{
    // The framework stores the title as UTF-8 text; compare the raw bytes.
    XTextProperty property {};
    if (XGetWMName(display, window, &property) && property.value != nullptr)
    {
        // Needs 8-bit data of exactly nitems bytes, so a title that only begins with name does not
        // match.
        if (property.format == 8
            && std::string(reinterpret_cast<const char*>(property.value), property.nitems) == name)
            found.push_back(window);
        XFree(property.value);
    }
    if (depth > 2)
        return;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
            CollectByName(display, children[i], name, found, depth + 1);
        if (children != nullptr)
            XFree(children);
    }
}
} // namespace

// Connects to whatever DISPLAY names when the probe is built, so a PrivateDisplay must exist
// before it.
X11Probe::X11Probe() : m_display(XOpenDisplay(nullptr))
{
    // The framework only uses window-manager atoms that already exist when it
    // starts; a bare X server has none, so make them before the tool starts.
    if (m_display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_MOTIF_WM_HINTS",
                                  "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
                                  "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                  "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING" })
            XInternAtom(D(m_display), name, False);
}

X11Probe::~X11Probe()
{
    if (m_display != nullptr)
        XCloseDisplay(D(m_display));
}

std::vector<unsigned long> X11Probe::FindWindows(const std::string& name, pid_t pid)
{
    std::vector<unsigned long> found;
    auto* display = D(m_display);
    // Waits until the server has handled every earlier request, so the tree read below is current.
    XSync(display, False);
    CollectByName(display, DefaultRootWindow(display), name, found, 0);
    // Without a pid every window with the name is returned, including those of other programs.
    if (pid <= 0)
        return found;

    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<unsigned long> owned;
    for (auto w : found)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads a single item of _NET_WM_PID. Xlib hands format-32 data back as longs, hence the
        // cast to long.
        if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                               &data)
                == Success
            && data != nullptr)
        {
            if (format == 32 && count == 1 && *reinterpret_cast<const long*>(data) == pid)
                owned.push_back(w);
            XFree(data);
        }
    }
    return owned;
}

// Checks at least once even with a zero timeout. It then rechecks every 50 ms for a mapped,
// viewable match of the given width, and returns 0 when time runs out.
unsigned long X11Probe::WaitForWindow(const std::string& name, int timeoutMs, pid_t pid, int width)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    for (;;)
    {
        for (auto w : FindWindows(name, pid))
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(D(m_display), w, &attributes) && attributes.map_state == IsViewable
                && (width <= 0 || attributes.width == width))
                return w;
        }
        if (juce::Time::getMillisecondCounter() >= end)
            return 0;
        juce::Thread::sleep(50);
    }
}

// Width and height stay 0 if the attributes cannot be read; of the Motif hints, only flags and
// functions are kept.
WindowInfo X11Probe::Describe(unsigned long window)
{
    WindowInfo info;
    info.id = window;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(D(m_display), window, &attributes))
    {
        info.width = attributes.width;
        info.height = attributes.height;
    }
    // Motif hints: flags, functions, decorations, input mode, status.
    auto* display = D(m_display);
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr)
    {
        if (format == 32 && count >= 2)
        {
            const auto* values = reinterpret_cast<const long*>(data);
            info.motifFlags = values[0];
            info.motifFunctions = values[1];
        }
        XFree(data);
    }
    return info;
}

juce::uint32 X11Probe::Pixel(unsigned long window, int x, int y)
{
    XImage* image = XGetImage(D(m_display), window, x, y, 1, 1, AllPlanes, ZPixmap);
    // 0xFFFFFFFF can never equal a masked 0xRRGGBB value, so it marks a failed read.
    if (image == nullptr)
        return 0xFFFFFFFF;
    // The mask keeps the low 24 bits of the pixel.
    const auto value = static_cast<juce::uint32>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

int X11Probe::CountColour(unsigned long window, juce::Rectangle<int> area, juce::uint32 rgb)
{
    XImage* image = XGetImage(D(m_display), window, area.getX(), area.getY(), static_cast<unsigned>(area.getWidth()),
                              static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    // -1 when the area cannot be read, for example when it reaches outside the window.
    if (image == nullptr)
        return -1;
    int count = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if ((static_cast<juce::uint32>(XGetPixel(image, x, y)) & 0xFFFFFF) == rgb)
                ++count;
    XDestroyImage(image);
    return count;
}

juce::Image X11Probe::Capture(unsigned long window)
{
    const auto info = Describe(window);
    if (info.width <= 0 || info.height <= 0)
        return {};
    XImage* image = XGetImage(D(m_display), window, 0, 0, static_cast<unsigned>(info.width),
                              static_cast<unsigned>(info.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    juce::Image result(juce::Image::RGB, info.width, info.height, false);
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < info.width; ++x)
            result.setPixelAt(x, y, juce::Colour(0xFF000000 | (static_cast<juce::uint32>(XGetPixel(image, x, y)) & 0xFFFFFF)));
    XDestroyImage(image);
    return result;
}

void X11Probe::RequestClose(unsigned long window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(D(m_display), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(D(m_display), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window with no event mask, then flushed so the request leaves at once.
    XSendEvent(D(m_display), window, False, NoEventMask, &event);
    XFlush(D(m_display));
}

void X11Probe::ParkPointer()
{
    auto* display = D(m_display);
    // Moves the pointer to the bottom-right pixel of screen 0.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, DisplayWidth(display, 0) - 1,
                 DisplayHeight(display, 0) - 1);
    XFlush(display);
}

void X11Probe::SetAutoRepeat(bool on)
{
    auto* display = D(m_display);
    if (on)
        XAutoRepeatOn(display);
    else
        XAutoRepeatOff(display);
    // Syncs so the change is in effect before the call returns.
    XSync(display, False);
}

void X11Probe::SetAutoRepeatRate(int delayMs, int intervalMs)
{
    auto* display = D(m_display);
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, static_cast<unsigned>(delayMs), static_cast<unsigned>(intervalMs));
    XSync(display, False);
}

void X11Probe::HoldServer()
{
    // Syncs so the grab is in force once the call returns.
    XGrabServer(D(m_display));
    XSync(D(m_display), False);
}

void X11Probe::LetServerGo()
{
    XUngrabServer(D(m_display));
    XSync(D(m_display), False);
}

void X11Probe::ClickButton(int button)
{
    Button(button, true);
    Button(button, false);
}

void X11Probe::Button(int button, bool down)
{
    auto* display = D(m_display);
    // Each event is synced before returning, so a press is processed before the release that
    // follows it.
    XTestFakeButtonEvent(display, static_cast<unsigned int>(button), down ? True : False, CurrentTime);
    XSync(display, False);
}

void X11Probe::Key(const char* keysymName, bool down)
{
    auto* display = D(m_display);
    const auto code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
}

bool X11Probe::TypeText(unsigned long window, const std::string& text)
{
    // Sent to the window itself, so that another program's window that takes
    // the focus on the shared display can't catch the keys.
    const auto command = "timeout 60 xdotool type --window " + std::to_string(window) + " --delay 40 '" + text
                         + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Waits in 200 ms rounds for a 576-wide window of this process, until one is shown, the tool ends
// or kEventWaitMs passes.
unsigned long WaitForMainWindow(X11Probe& x, AppProcess& app)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(kEventWaitMs);
    unsigned long window = 0;
    while (window == 0 && juce::Time::getMillisecondCounter() < end && app.IsRunning())
        window = x.WaitForWindow(kMainWindowTitle, 200, app.Pid(), 576);
    return window;
}

// Does nothing for a tool that has already ended; with no known window it only waits for the exit.
void CloseTool(X11Probe& x, AppProcess& app, unsigned long mainWindow)
{
    if (!app.IsRunning())
        return;
    if (mainWindow != 0)
        x.RequestClose(mainWindow);
    app.WaitForExit(kEventWaitMs);
}

bool Xdotool(const std::string& args)
{
    // Output is discarded; only xdotool's exit status counts, and a run the timeout stops counts
    // as a failure.
    return std::system(("timeout 30 xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Each round clicks once and then waits up to 1 s for the title, until it shows, the tool ends or
// kEventWaitMs passes.
unsigned long ClickUntilShown(X11Probe& x, AppProcess& app, unsigned long window, juce::Point<int> at,
                              const std::string& title)
{
    unsigned long shown = 0;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(kEventWaitMs);
    while (shown == 0 && juce::Time::getMillisecondCounter() < end && app.IsRunning())
    {
        Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(at.x) + " "
                + std::to_string(at.y) + " click 1");
        shown = x.WaitForWindow(title, 1000, app.Pid());
    }
    return shown;
}

bool Drag(unsigned long window, juce::Point<int> from, juce::Point<int> to)
{
    const auto at = [window](juce::Point<int> p)
    { return "mousemove --window " + std::to_string(window) + " " + std::to_string(p.x) + " " + std::to_string(p.y); };
    std::string moves = at(from) + " sleep 0.2 mousedown 1 sleep 0.2";
    // Ten steps with integer steps: from (0,0) to (100,50), step 3 is at (30,15) and step 10 lands
    // on the target.
    for (int i = 1; i <= 10; ++i)
        moves += " " + at(from + (to - from) * i / 10) + " sleep 0.05";
    return Xdotool(moves + " sleep 0.2 mouseup 1");
}

juce::File LogFile()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile("QuorinVelde")
        .getChildFile("QVPlatformUpdater.log");
}

juce::StringArray ReadLogLines()
{
    juce::StringArray lines;
    lines.addLines(LogFile().loadFileAsString());
    return lines;
}

// Keeps the text after the first ":\t" of each non-empty line; a line without it counts as an
// empty text. The last three texts must be a rule of 61 "=", an "END " line and the rule again.
bool LogEndsWithEndBanner(const juce::StringArray& lines)
{
    juce::StringArray texts;
    for (const auto& line : lines)
        if (line.trim().isNotEmpty())
            texts.add(line.fromFirstOccurrenceOf(":\t", false, false));
    if (texts.size() < 3)
        return false;
    const auto rule = juce::String::repeatedString("=", 61);
    return texts[texts.size() - 3] == rule && texts[texts.size() - 2].startsWith("END ")
        && texts[texts.size() - 1] == rule;
}
} // namespace apptest
