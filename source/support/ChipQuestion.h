#pragma once
// Marks a question whose answer erases, programs or signs a chip as open (the
// recovery, the model, the update offer and what follows it before the erase).
// Nothing else of the tool opens over such a question: what would (the warning
// of a second start) waits until it has been answered.
#include <functional>

class ChipQuestion
{
public:
    // The question is open for this object's lifetime (on the message thread).
    ChipQuestion();
    ~ChipQuestion();
    ChipQuestion(const ChipQuestion&) = delete;
    ChipQuestion& operator=(const ChipQuestion&) = delete;

    static bool IsAnyOpen();

    // Runs `action` on the message thread, from the message loop, once no
    // chip question is open (at once when none is): never inside the code
    // that closes one, and again later when another one opened meanwhile.
    static void WhenNoneOpen(std::function<void()> action);
};
