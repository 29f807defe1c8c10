#pragma once
// Helpers for the tests that start the real executable: the process itself,
// and a small X11 probe that finds its windows, reads their size hints and
// pixels and asks them to close the way a window manager does.
#include "common/TestSupport.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>


namespace apptest
{
// How long a test waits at most for an event of the real executable (its
// window, a log line, its exit).
constexpr int kEventWaitMs = qvtest::kEventWaitMs;

// A virtual X server (Xvfb) of the test's own, with DISPLAY pointing at it for
// the object's lifetime: no other test's windows cover the tool's window or
// take its input, whatever else runs on the machine. Create it before any X
// connection of the test (X11Probe) is opened.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool IsRunning() const { return m_pid > 0 && !m_name.empty(); }
    pid_t Pid() const { return m_pid; }
    // ":<number>"
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
    std::unique_ptr<qvtest::ScopedEnv> m_env;
};

// Points the framework's own windows of this test process at a virtual X
// server of their own, for tests whose window must meet no other program's
// windows or events: on a shared display those wake the event loop and hide
// what the test looks for. Must run before the framework opens its display
// connection; the server then stays until the process ends, as that connection
// does. False when the framework is already connected to another display.
bool UseOwnDisplayForFramework();
// The process id of that server (a child of the test process), or -1 when
// there is none.
pid_t OwnDisplayServerPid();

class AppProcess
{
public:
    AppProcess() = default;
    ~AppProcess(); // kills a process that is still running
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // Starts the executable with the test's environment.
    bool Start(const std::vector<std::string>& args = {});
    // Exit code, or -1 when it did not end within the time (or was signalled).
    int WaitForExit(int timeoutMs);
    bool IsRunning();
    // The process id it was started with (also after it ended).
    pid_t Pid() const { return m_startedPid; }

private:
    pid_t m_pid = -1;
    pid_t m_startedPid = -1;
    int m_status = 0;
    bool m_bEnded = false;
};

struct WindowInfo
{
    unsigned long id = 0;
    int width = 0;
    int height = 0;
    // _MOTIF_WM_HINTS: flags (1 = functions given) and the allowed functions
    // (2 resize, 4 move, 8 minimise, 16 maximise, 32 close).
    long motifFlags = 0;
    long motifFunctions = 0;
};

class X11Probe
{
public:
    X11Probe();
    ~X11Probe();
    bool IsOpen() const { return m_display != nullptr; }

    // Top-level windows whose name is exactly `name` (and that belong to
    // process `pid` when it is given: other tests may show the same title).
    std::vector<unsigned long> FindWindows(const std::string& name, pid_t pid = 0);
    // Waits for one such window that is shown (and `width` wide when given);
    // 0 when none appears in time.
    unsigned long WaitForWindow(const std::string& name, int timeoutMs, pid_t pid, int width = 0);
    WindowInfo Describe(unsigned long window);
    // 0xRRGGBB of a pixel in window coordinates.
    juce::uint32 Pixel(unsigned long window, int x, int y);
    // Counts the pixels of an area that have exactly the colour 0xRRGGBB.
    int CountColour(unsigned long window, juce::Rectangle<int> area, juce::uint32 rgb);
    // The window's pixels.
    juce::Image Capture(unsigned long window);
    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void RequestClose(unsigned long window);
    // Moves the pointer away from the windows (no tooltips in the pictures).
    void ParkPointer();
    // Turns the keyboard's auto-repeat on or off for the whole display, as
    // `xset r` does: a key held down then repeats as the server makes it.
    void SetAutoRepeat(bool on);
    // The time a key must be held before it repeats (the server's default is
    // 660 ms; users set it longer), and the time between repeats.
    void SetAutoRepeatRate(int delayMs, int intervalMs);
    // Holds the X server: no other client's request is served until
    // LetServerGo. A program that waits for a reply meanwhile (where the
    // pointer is, say) is held until then, and gets the input made meanwhile
    // only after that, as it does while a program's thread is busy.
    void HoldServer();
    void LetServerGo();
    // A press and release of that mouse button where the pointer is, or one
    // of them, as real input (also while the server is held).
    void ClickButton(int button);
    void Button(int button, bool down);
    // A key (by its keysym name, as "KP_Enter") going down or up, as real
    // input (also while the server is held).
    void Key(const char* keysymName, bool down);
    // Types `text` (any characters but the single quote) into the window: one
    // key press and release per character, sent to the window. Returns once
    // the keys are sent; false when xdotool failed.
    bool TypeText(unsigned long window, const std::string& text);

private:
    void* m_display = nullptr;
};

// The title of the tool's main window.
inline constexpr const char* kMainWindowTitle = "Quorin Velde Update Tool";

// The tool's main window once it is shown (576 wide), waiting while the tool
// runs; 0 when it ended first or the wait ran out.
unsigned long WaitForMainWindow(X11Probe& x, AppProcess& app);

// Asks a tool that still runs to close, as the window manager's close button
// of its main window does, and waits for it to end.
void CloseTool(X11Probe& x, AppProcess& app, unsigned long mainWindow);

// Runs xdotool with the arguments (real X input, or keys sent to a window),
// bounded to 30 s; false when it failed.
bool Xdotool(const std::string& args);

// Clicks the primary button at `at` in `window` until a window of `title` of
// the tool shows (a control may take clicks only once the tool is ready for
// them); that window, or 0 when none showed in time.
unsigned long ClickUntilShown(X11Probe& x, AppProcess& app, unsigned long window, juce::Point<int> at,
                              const std::string& title);

// Where the main window draws the lists' rows (14 pixels high, inside a
// 4-pixel outline): the middle of a row of the pedal's list, and of the
// library's.
inline juce::Point<int> DeviceRow(int row)
{
    return { 39 + 80, 148 + 4 + 14 * row + 7 };
}
inline juce::Point<int> ComputerRow(int row)
{
    return { 366 + 80, 148 + 4 + 14 * row + 7 };
}

// A press at `from` in the window, moves in steps with the button held, a
// release at `to`: a drag as the window system delivers it. False when
// xdotool failed.
bool Drag(unsigned long window, juce::Point<int> from, juce::Point<int> to);

// The log file of the tool under the test's home folder.
juce::File LogFile();
juce::StringArray ReadLogLines();
// True when the log's last non-empty lines are the end banner.
bool LogEndsWithEndBanner(const juce::StringArray& lines);
} // namespace apptest
