/*
 * Replaces files so that the target holds either its old or its complete new contents. Data goes
 * to a hidden temporary file beside the target, is synced to disk, then renamed over the target,
 * and a rename within one folder is atomic. MoveFileSafely syncs an existing file before renaming
 * it into place.
 */
#include "support/SafeFile.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool WriteFileSafely(const juce::File& target, const juce::MemoryBlock& data)
{
    const juce::File folder = target.getParentDirectory();
    if (target == juce::File() || !folder.isDirectory() || target.isDirectory())
        return false;

    // The temporary file sits in the target's folder so the rename stays on one file system. A
    // nonexistent name is chosen so an earlier leftover is not overwritten.
    const juce::File temp = folder.getNonexistentChildFile("." + target.getFileName() + ".partial", ".tmp", false);
    bool ok = false;
    {
        // The inner scope closes the stream before the size check and the sync.
        juce::FileOutputStream out(temp, 32768);
        if (out.openedOk())
        {
            ok = out.write(data.getData(), data.getSize());
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }
    // The size on disk must equal the data's size, which catches a short write.
    ok = ok && temp.getSize() == static_cast<juce::int64>(data.getSize());
    if (ok)
    {
        // The bytes must be on the disk before they take the target's place.
        const int fd = ::open(temp.getFullPathName().toRawUTF8(), O_RDONLY);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    ok = ok && std::rename(temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    // On any failure the temporary file is removed and the target keeps its old contents.
    if (!ok)
        temp.deleteFile();
    return ok;
}

bool MoveFileSafely(const juce::File& from, const juce::File& target)
{
    if (!from.existsAsFile() || target == juce::File() || target.isDirectory())
        return false;
    const int fd = ::open(from.getFullPathName().toRawUTF8(), O_RDONLY);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    // rename fails across file systems, so from and target must be on the same one; nothing is
    // ever copied.
    return ok && std::rename(from.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}
