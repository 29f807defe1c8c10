/*
 * Opens web addresses and files through a desktop opener program, started by path and argument
 * vector after a strict address check. IsSafeWebAddress splits off the scheme, checks every
 * remaining character, then checks the host-and-port part. SpawnDetached resolves the program
 * along PATH and forks twice so the started program is reparented. It reports exec failures back
 * through a close-on-exec pipe. A file-local override replaces the opener for tests.
 */
#include "support/Launcher.h"

#include "support/DebugLogger.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
juce::String& OpenerOverride()
{
    // A function-local static, so the override exists before any caller uses it; empty means the
    // default opener.
    static juce::String path;
    return path;
}

bool IsHostChar(juce::juce_wchar c)
{
    // Non-ASCII is refused before the letter test, which would otherwise accept letters of other
    // scripts.
    if (c >= 128)
        return false;
    return juce::CharacterFunctions::isLetterOrDigit(c) || c == '-' || c == '.';
}

// Characters that may stand in the path, query and fragment of an address
// (unreserved, sub-delimiters other than the quote, ':', '@', '/', '?', '#',
// '%' for escapes, '[' and ']').
bool IsAddressChar(juce::juce_wchar c)
{
    if (c < 0x21 || c > 0x7E)
        return false;
    switch (c)
    {
    case '"':
    case '\'':
    case '`':
    case '\\':
    case '<':
    case '>':
    case '^':
    case '{':
    case '}':
    case '|':
        return false;
    default:
        return true;
    }
}

bool IsValidAuthority(const juce::String& authority)
{
    // A '@' anywhere in the authority is refused, so "user@host" forms can't put another name
    // before the real host.
    if (authority.isEmpty() || authority.containsChar('@'))
        return false; // no user information in the addresses we open

    juce::String host = authority;
    juce::String port;
    if (host.startsWithChar('['))
    {
        const int close = host.indexOfChar(']');
        // At least one character must stand between the brackets: "[]" gives close 1 and is
        // refused.
        if (close < 2)
            return false;
        const auto inner = host.substring(1, close);
        if (!inner.containsOnly("0123456789abcdefABCDEF:."))
            return false;
        // For "[::1]:8080", inner is "::1" and port starts as ":8080". The ':' is stripped next,
        // leaving "8080".
        port = host.substring(close + 1);
        if (port.isNotEmpty() && !port.startsWithChar(':'))
            return false;
        port = port.substring(1);
        host = inner;
    }
    else
    {
        const int colon = host.indexOfChar(':');
        if (colon >= 0)
        {
            port = host.substring(colon + 1);
            host = host.substring(0, colon);
            if (port.isEmpty())
                return false;
        }
        // Host names may not start with '.' or '-' or hold an empty label: "example..com" and "-x"
        // both fail.
        if (host.isEmpty() || host.startsWithChar('.') || host.startsWithChar('-') || host.contains(".."))
            return false;
        for (auto p = host.getCharPointer(); !p.isEmpty(); ++p)
            if (!IsHostChar(*p))
                return false;
    }

    // The length test runs before getIntValue, so the conversion only sees at most five digits.
    // "65536" passes the length test but fails the value test.
    if (port.isNotEmpty() && (!port.containsOnly("0123456789") || port.length() > 5 || port.getIntValue() > 65535))
        return false;
    return true;
}

juce::String FindInPath(const juce::String& program)
{
    // A name containing '/' is used as given, without a PATH search, and only needs to exist.
    if (program.containsChar('/'))
        return juce::File(program).existsAsFile() ? program : juce::String();
    const auto path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& dir : juce::StringArray::fromTokens(path, ":", {}))
    {
        if (dir.isEmpty())
            continue;
        const auto candidate = juce::File(dir).getChildFile(program);
        // Empty PATH entries are skipped rather than taken as the current folder. The first
        // executable match wins.
        if (candidate.existsAsFile() && access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }
    return {};
}

void MarkDescriptorsCloseOnExec()
{
#if defined(SYS_close_range)
    // CLOSE_RANGE_CLOEXEC = 4
    if (syscall(SYS_close_range, 3u, ~0u, 4u) == 0)
        return;
#endif
    // Runs when the range call is missing or fails: each descriptor from 3 up to the limit is
    // marked one by one, with 1024 as the limit when it is unknown.
    const long maxFd = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Starts `program argument` detached (double fork: the grandchild is adopted by
// init, so nobody has to wait for it). Every descriptor of ours is closed in the
// new program (the serial port must not stay open in a browser). Returns false
// when the program could not be executed.
bool SpawnDetached(const juce::String& program, const juce::String& argument)
{
    const auto resolved = FindInPath(program);
    if (resolved.isEmpty())
    {
        DebugLogger::Log("Launcher: " + program + " not found");
        return false;
    }

    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls are made.
    const std::string path = resolved.toStdString();
    const std::string name = juce::File(resolved).getFileName().toStdString();
    const std::string arg = argument.toStdString();
    // argv[0] is the bare file name and the argument is a single element, so nothing is split or
    // interpreted by a shell.
    std::vector<char*> argv { const_cast<char*>(name.c_str()), const_cast<char*>(arg.c_str()), nullptr };

    int errorPipe[2];
    // Both pipe ends are close-on-exec: a successful exec closes the grandchild's write end, so
    // the parent's read sees end of file.
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0)
    {
        close(errorPipe[0]);
        close(errorPipe[1]);
        return false;
    }
    if (child == 0)
    {
        // The intermediate child starts a new session, so the grandchild does not stay in the
        // tool's session.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            MarkDescriptorsCloseOnExec();
            execv(path.c_str(), argv.data());
            const int error = errno;
            ssize_t ignored = write(errorPipe[1], &error, sizeof(error));
            (void) ignored;
            // _exit skips atexit handlers and stream flushes copied from the parent.
            _exit(127);
        }
        // The intermediate child exits at once, with status 0 when the grandchild was forked and 1
        // when not; the parent waits on this status.
        _exit(grandchild < 0 ? 1 : 0);
    }

    // The parent must close its write end, or the read below would never see end of file.
    close(errorPipe[1]);
    int status = 0;
    // Retries on EINTR. Only the short-lived intermediate child is reaped here, which leaves no
    // zombie behind.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }

    // The pipe closes without data once the grandchild's exec succeeded.
    int execError = 0;
    ssize_t got;
    // Blocks until the grandchild either execs (0 bytes) or writes its errno (got > 0).
    do
        got = read(errorPipe[0], &execError, sizeof(execError));
    while (got < 0 && errno == EINTR);
    close(errorPipe[0]);

    // Fails when the intermediate child failed to fork or exited abnormally, or when an exec error
    // arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got > 0)
    {
        DebugLogger::Log("Launcher: could not start " + resolved);
        return false;
    }
    return true;
}

juce::String Opener()
{
    return OpenerOverride().isNotEmpty() ? OpenerOverride() : juce::String("xdg-open");
}
} // namespace

namespace Launcher
{
bool IsSafeWebAddress(const juce::String& address)
{
    // Addresses over 2048 characters are refused before any scan.
    if (address.length() > 2048)
        return false;

    juce::String rest;
    if (address.startsWithIgnoreCase("https://"))
        rest = address.substring(8);
    else if (address.startsWithIgnoreCase("http://"))
        rest = address.substring(7);
    else
        return false;

    for (auto p = rest.getCharPointer(); !p.isEmpty(); ++p)
        if (!IsAddressChar(*p))
            return false;

    const int end = rest.indexOfAnyOf("/?#");
    const auto authority = end < 0 ? rest : rest.substring(0, end);
    return IsValidAuthority(authority);
}

bool OpenWebAddress(const juce::String& address)
{
    if (!IsSafeWebAddress(address))
    {
        DebugLogger::Log("Launcher: refused address " + address.substring(0, 200).quoted());
        return false;
    }
    return SpawnDetached(Opener(), address);
}

bool OpenFile(const juce::File& file)
{
    if (!file.existsAsFile())
    {
        DebugLogger::Log("Launcher: no such file " + file.getFullPathName());
        return false;
    }
    // An absolute path never starts with '-', so it can't pass for an option.
    return SpawnDetached(Opener(), file.getFullPathName());
}

void SetOpenerForTesting(const juce::String& programPath)
{
    // Stored in the static, so it holds for every later open until an empty path restores the
    // default.
    OpenerOverride() = programPath;
}
} // namespace Launcher
