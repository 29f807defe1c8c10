// Entry point: hands control to the framework's application runner with our
// application object.
#include "app/QVPlatformUpdater.h"

static juce::JUCEApplicationBase* createInstance()
{
    return new QVPlatformUpdater();
}

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createInstance;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
