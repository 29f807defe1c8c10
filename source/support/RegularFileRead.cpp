#include "support/RegularFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data, juce::String& error)
{
    data.reset();
    // Non-blocking, so that opening a pipe with no writer returns at once.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = "file can't be opened";
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        error = "file can't be read";
    else if (S_ISDIR(info.st_mode))
        error = "a folder, not a file";
    else if (!S_ISREG(info.st_mode))
        error = "not a regular file";
    else if (info.st_size > maxBytes)
        error = "file too large";
    ok = ok && error.isEmpty();

    juce::MemoryBlock bytes;
    const auto limit = static_cast<size_t>(maxBytes);
    char buffer[8192];
    while (ok)
    {
        const size_t room = juce::jmin(sizeof(buffer), limit + 1 - bytes.getSize());
        const ssize_t got = ::read(fd, buffer, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "file can't be read";
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
        // The file grew since it was looked at.
        if (bytes.getSize() > limit)
        {
            error = "file too large";
            ok = false;
        }
    }
    ::close(fd);
    if (ok)
        data.swapWith(bytes);
    return ok;
}
