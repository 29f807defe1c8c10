/*
 * Reads a file only after checking, on the descriptor it opened, that it is a regular file within
 * a size bound. It then reads at most one byte past the bound, so a file that grew since the check
 * is caught. The refusal value classifies each failure, and the second overload turns it into a
 * message.
 */
#include "support/RegularFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileRefusal ReadRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data,
                            juce::int64* sizeSeen)
{
    data.reset();
    if (sizeSeen != nullptr)
        *sizeSeen = 0;
    // Non-blocking, so that opening a pipe with no writer returns at once; the
    // type is then looked at on what was opened, not on the path again.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRefusal::Missing : FileRefusal::CantOpen;
    struct stat info {};
    FileRefusal refusal = FileRefusal::None;
    if (::fstat(fd, &info) != 0)
        refusal = FileRefusal::CantRead;
    else if (S_ISDIR(info.st_mode))
        refusal = FileRefusal::Folder;
    else if (!S_ISREG(info.st_mode))
        refusal = FileRefusal::NotRegular;
    else
    {
        if (sizeSeen != nullptr)
            *sizeSeen = static_cast<juce::int64>(info.st_size);
        // The fstat size is only a first check; the loop below enforces the bound on the bytes
        // actually read.
        if (info.st_size > maxBytes)
            refusal = FileRefusal::TooLarge;
    }

    juce::MemoryBlock bytes;
    const auto limit = static_cast<size_t>(maxBytes);
    char buffer[8192];
    while (refusal == FileRefusal::None)
    {
        // Each read asks for no more than would bring the total to limit + 1. With maxBytes 10 and
        // 10 bytes held, room is 1, and an 11th byte proves the file too large without reading
        // further.
        const size_t room = juce::jmin(sizeof(buffer), limit + 1 - bytes.getSize());
        const ssize_t got = ::read(fd, buffer, room);
        // Interrupted reads are retried; any other error ends the read as CantRead.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            refusal = FileRefusal::CantRead;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
        // The file grew since it was looked at.
        if (bytes.getSize() > limit)
        {
            refusal = FileRefusal::TooLarge;
            if (sizeSeen != nullptr)
                *sizeSeen = juce::jmax(*sizeSeen, static_cast<juce::int64>(bytes.getSize()));
        }
    }
    ::close(fd);
    // Only a complete read within the bound is handed over. On any refusal the bytes read are
    // discarded, and data stays empty from the reset at the top.
    if (refusal == FileRefusal::None)
        data.swapWith(bytes);
    return refusal;
}

bool ReadRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data, juce::String& error)
{
    // Missing and CantOpen share one message.
    switch (ReadRegularFile(file, maxBytes, data))
    {
        case FileRefusal::None:
            return true;
        case FileRefusal::Missing:
        case FileRefusal::CantOpen:
            error = "file can't be opened";
            break;
        case FileRefusal::Folder:
            error = "a folder, not a file";
            break;
        case FileRefusal::NotRegular:
            error = "not a regular file";
            break;
        case FileRefusal::TooLarge:
            error = "file too large";
            break;
        case FileRefusal::CantRead:
            error = "file can't be read";
            break;
    }
    return false;
}
