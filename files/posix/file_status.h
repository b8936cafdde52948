// What fstat tells, in the platform layer's terms.
#pragma once

#include "files/platform.h"

#include <sys/stat.h>

// Maps a stat mode to the platform's file kinds: character and block devices both become device,
// and any type not tested here, such as a symbolic link, becomes other.
inline file_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) {
        return file_kind::regular;
    }
    if (S_ISFIFO(mode)) {
        return file_kind::fifo;
    }
    if (S_ISDIR(mode)) {
        return file_kind::directory;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return file_kind::device;
    }
    return S_ISSOCK(mode) ? file_kind::socket : file_kind::other;
}

// The device and inode numbers together tell one file apart from every other on the system; both
// are widened to 64 bits whatever the widths of dev_t and ino_t.
inline file_identity identity_of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}
