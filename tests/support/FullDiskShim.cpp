// Preloaded into the test programs (LD_PRELOAD): while PICTOREL_FULL_DISK_DIR
// names a folder, every write into a file inside it fails with ENOSPC, as on a
// full disk. Lets the tests check what a save does when the disk is full
// without mounting anything (which needs privileges). Inert otherwise.
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool InFullFolder(int fd)
{
    const char* folder = std::getenv("PICTOREL_FULL_DISK_DIR");
    if (!folder || !*folder)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    const size_t length = std::strlen(folder);
    return std::strncmp(path, folder, length) == 0 && path[length] == '/';
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// Looked up by the tests to know the shim is loaded.
int PictorelFullDiskShim = 1;

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    if (size > 0 && InFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (size > 0 && InFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (size > 0 && InFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (count > 0 && InFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, parts, count);
}

}  // extern "C"
