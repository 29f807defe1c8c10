/*
 * Builds the dialog's two texts and runs the dialog modally. The alert may show a cut message,
 * while the clipboard always gets the full message and the extra information. The extra-info box
 * is created for the alert and added as a custom component. Both are destroyed right after the
 * modal run, the alert first.
 */
#include "app/ErrorMessage.h"

#include "app/AlertWidgets.h"
#include "support/AlertGuard.h"
#include "support/DebugLogger.h"

namespace
{
juce::String Cut(const juce::String& message)
{
    // A 600-character message keeps 512 characters. If those hold 25 line breaks, the loop finds
    // the 20th and the text stops before it, leaving 20 lines. With fewer breaks, the loop returns
    // all 512 characters.
    auto shown = message.substring(0, ErrorMessageDialog::kCutLength);
    int end = -1;
    for (int line = 0; line < ErrorMessageDialog::kCutLines; ++line)
    {
        end = shown.indexOfChar(end + 1, '\n');
        if (end < 0)
            return shown;
    }
    return shown.substring(0, end);
}
} // namespace

namespace ErrorMessageDialog
{
Texts MakeTexts(const juce::String& message, bool cutMessage, const juce::String& extraInfo)
{
    Texts texts;
    texts.shown = cutMessage ? Cut(message) + "\n" : message;
    texts.clipboard = message + "\n\n" + extraInfo;
    return texts;
}

int Show(const juce::String& title, const juce::String& message, bool cutMessage, const juce::String& extraInfo)
{
    const auto texts = MakeTexts(message, cutMessage, extraInfo);
    DebugLogger::Log("ErrorMessage()\n" + message);

    auto alert = std::make_unique<juce::AlertWindow>(title, texts.shown, juce::MessageBoxIconType::WarningIcon, nullptr);
    alert->addButton("Copy Message", 1);
    alert->addButton("Close", 0);
    auto info = std::make_unique<AlertExtraInfo>(*alert, extraInfo);
    alert->addCustomComponent(info.get());

    // Guarded: a question that follows this alert within one key press must
    // not be answered by that key, and neither must this one (Return copies).
    int result = 0;
    {
        AlertGuard guard(*alert, 0, 0);
        result = guard.Run();
    }
    alert.reset();
    info.reset();

    // Only the "Copy Message" button returns 1; Close, Escape or any other ending counts as 0.
    if (result == 1)
    {
        DebugLogger::Log(" - message copied to clipboard");
        juce::SystemClipboard::copyTextToClipboard(texts.clipboard);
        return 1;
    }
    return 0;
}
} // namespace ErrorMessageDialog
