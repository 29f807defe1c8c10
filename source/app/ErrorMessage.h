#pragma once
// The error dialog: a modal warning alert with the message, a small box with
// the additional information (system and last active device), and the buttons
// "Copy Message" (Return) and "Close" (Escape). "Copy Message" puts the whole
// message and the additional information on the clipboard.
#include <juce_gui_basics/juce_gui_basics.h>

namespace ErrorMessageDialog
{
inline constexpr int kCutLength = 512;
// A cut message shows at most this many lines too: a page of short lines
// would make the alert taller than the screen.
inline constexpr int kCutLines = 20;

struct Texts
{
    juce::String shown;     // what the alert shows
    juce::String clipboard; // what "Copy Message" copies
};

// The shown text is the message, or with `cutMessage` its first 512
// characters (of at most 20 lines) and a line break; the clipboard text is
// always the whole message, two line breaks and the additional information.
Texts MakeTexts(const juce::String& message, bool cutMessage, const juce::String& extraInfo);

// Logs the message, runs the dialog's modal loop and copies on request.
// Returns 1 when the message was copied, 0 when the dialog was closed.
int Show(const juce::String& title, const juce::String& message, bool cutMessage, const juce::String& extraInfo);
} // namespace ErrorMessageDialog
