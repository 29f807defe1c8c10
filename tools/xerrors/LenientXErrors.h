#pragma once
// A program without an application object keeps Xlib's default error handler,
// which ends the process on the first harmless error: a window property set on
// a display without a window manager, or a query about a window that another
// process on the shared virtual display closed a moment ago. The tool installs
// a lenient handler when it starts; test programs and benches call this once
// before they open the display. libX11 is looked up at run time, as JUCE does.
namespace xerrors
{
void InstallLenientXErrorHandler();
} // namespace xerrors
