#pragma once
// Another program's window that holds the keyboard focus the way a window
// manager keeps it with the window the user types into while a new window
// opens: whenever another window takes the focus, the keeper takes it back,
// until it gives it to a window, as a click on that window's title bar does.
// Keys typed with XTEST (xdotool without a window) go to the window that has
// the focus.
#include <atomic>
#include <mutex>
#include <thread>

namespace apptest
{
class FocusKeeper
{
public:
    FocusKeeper();  // its own connection to $DISPLAY; a small window of its own
    ~FocusKeeper();
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

    bool IsReady() const { return m_bReady; }

    // Takes the focus and keeps it from now on; returns once the server has
    // given it to the keeper's window.
    bool Take();
    // True once the keeper has held the focus for `quietMs` on end (no other
    // window took it meanwhile), waiting up to `timeoutMs`.
    bool WaitUntilHeld(int quietMs, int timeoutMs);
    // Stops keeping the focus and gives it to `window`; returns once the server
    // has done so, so that any input sent after this call comes after the
    // focus change.
    bool GiveTo(unsigned long window);

private:
    enum class Request
    {
        Idle,
        Take,
        Give
    };
    bool Ask(Request request, unsigned long target);
    void Run();

    void* m_display = nullptr;
    unsigned long m_window = 0;
    std::thread m_thread;
    std::atomic<bool> m_bStop { false };
    std::atomic<bool> m_bReady { false };
    std::mutex m_lock;
    Request m_request = Request::Idle; // guarded by m_lock
    unsigned long m_target = 0;
    bool m_bDone = false;
    bool m_bResult = false;
    std::atomic<bool> m_bKeeping { false };
    std::atomic<long long> m_heldSinceMs { 0 }; // 0: not held
};
} // namespace apptest
