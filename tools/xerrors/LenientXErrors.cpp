/*
 * Replaces Xlib's fatal default error handler with one that ignores every error. If libX11 or
 * XSetErrorHandler cannot be found, nothing changes.
 */
#include "xerrors/LenientXErrors.h"

#include <dlfcn.h>

namespace xerrors
{
namespace
{
int IgnoreXError(void*, void*)
{
    return 0;
}
} // namespace

void InstallLenientXErrorHandler()
{
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
        set(IgnoreXError);
}
} // namespace xerrors
