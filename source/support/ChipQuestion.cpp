/*
 * Keeps a count of open chip questions in file-level state on the message thread. Actions asked
 * for while any question is open are queued. The destructor that closes the last one posts the
 * queue to the message loop instead of running it there.
 */
#include "support/ChipQuestion.h"

#include <juce_events/juce_events.h>

#include <utility>
#include <vector>

namespace
{
int g_open = 0;
std::vector<std::function<void()>> g_waiting;

void RunWaiting()
{
    // The queue is taken out empty before the actions are rerun. An action that meets a newly
    // opened question is queued again, not lost.
    auto waiting = std::exchange(g_waiting, {});
    for (auto& action : waiting)
        ChipQuestion::WhenNoneOpen(std::move(action));
}
} // namespace

ChipQuestion::ChipQuestion()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++g_open;
}

ChipQuestion::~ChipQuestion()
{
    if (--g_open == 0 && !g_waiting.empty())
        juce::MessageManager::callAsync(RunWaiting);
}

bool ChipQuestion::IsAnyOpen()
{
    return g_open > 0;
}

void ChipQuestion::WhenNoneOpen(std::function<void()> action)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (g_open > 0)
    {
        g_waiting.push_back(std::move(action));
        return;
    }
    action();
}
