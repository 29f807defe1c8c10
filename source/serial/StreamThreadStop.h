#pragma once
#include <juce_core/juce_core.h>

#include <functional>

// Stops a serial stream's thread: up to four waits of 500 ms, each after asking
// the thread to exit and rousing it with `wake` from whatever it waits on. A
// thread that still runs is stopped by force, with a log line naming the stream.
void StopStreamThread(juce::Thread& thread, const std::function<void()>& wake, const char* streamName);
