#pragma once
// Tells of every mouse press in the tool's windows (the main window, its
// panels, the alerts), with how long ago the press began: the status line
// keeps a message about the user's doing until the user acts again.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class UserInputWatch : private juce::MouseListener
{
public:
    using Callback = std::function<void(juce::int64 ageMs)>;

    explicit UserInputWatch(Callback onPress);
    ~UserInputWatch() override;

private:
    void mouseDown(const juce::MouseEvent& e) override;

    Callback m_onPress;

    JUCE_DECLARE_NON_COPYABLE(UserInputWatch)
};
