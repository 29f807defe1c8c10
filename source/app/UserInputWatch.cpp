#include "app/UserInputWatch.h"

UserInputWatch::UserInputWatch(Callback onPress) : m_onPress(std::move(onPress))
{
    juce::Desktop::getInstance().addGlobalMouseListener(this);
}

UserInputWatch::~UserInputWatch()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
}

void UserInputWatch::mouseDown(const juce::MouseEvent& e)
{
    // The global listeners hear of a press after the component it went to,
    // which may have run a whole menu or dialog meanwhile: the press's own
    // time tells whether it began before what that said.
    const auto age = juce::Time::currentTimeMillis() - e.eventTime.toMilliseconds();
    if (m_onPress)
        m_onPress(juce::jmax<juce::int64>(0, age));
}
