#pragma once
// Test aid: a folder on a full disk. As root (CI), a small tmpfs is mounted on the folder and filled
// to its last byte, so every write below it meets the real ENOSPC. Where mounting is not permitted,
// the file writer's fault hook (FileWriteFault.h) makes the writes under the folder fail the same way.
// Mount the folder before putting anything in it (or put it there with `before`): the tmpfs hides
// what was there.

#include "FileWriteFault.h"

#include <QByteArray>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class TFullDisk
{
public:
    // folder: an existing folder, with or without a trailing "/". before: puts in the folder what is
    // to be there before the disk is full.
    explicit TFullDisk(const QByteArray& folder, const std::function<void()>& before = {})
        : folder_(folder.endsWith('/') ? folder.chopped(1) : folder)
    {
        if (::geteuid() == 0 && ::mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0) {
            mounted_ = true;
            if (before)
                before();
            Fill();
        } else {
            if (before)
                before();
            SetFileWriteFault(folder_ + '/', ENOSPC);
        }
    }
    ~TFullDisk()
    {
        if (mounted_)
            ::umount2(folder_.constData(), MNT_DETACH);
        else
            SetFileWriteFault(QByteArray(), 0);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

    // True when the folder is a real full file system (not the fault hook).
    bool Real() const { return mounted_; }

private:
    void Fill()
    {
        const QByteArray name = folder_ + "/.filler";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray block(4096, '\0');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const char one = 0;
        while (::write(fd, &one, 1) > 0) {
        }
        ::close(fd);
    }

    QByteArray folder_;
    bool mounted_ = false;
};
