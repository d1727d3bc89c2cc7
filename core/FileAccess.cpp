#include "FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw EFileAccessError(reason); }

[[noreturn]] void FailWithErrno(int error) { Fail(SystemReason(error)); }

// Closes a descriptor on every way out; Close() reports the result once.
class TDescriptor {
public:
    explicit TDescriptor(int fd) : FFd(fd) {}
    ~TDescriptor()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FFd; }
    // The error of close(), or 0.
    int Close()
    {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int FFd;
};

// The temporary file of a write, removed unless Keep() was called.
class TTemporaryName {
public:
    explicit TTemporaryName(std::string name) : FName(std::move(name)) {}
    ~TTemporaryName()
    {
        if (!FName.empty())
            ::unlink(FName.c_str());
    }
    TTemporaryName(const TTemporaryName&) = delete;
    TTemporaryName& operator=(const TTemporaryName&) = delete;
    const std::string& Name() const { return FName; }
    void Keep() { FName.clear(); }

private:
    std::string FName;
};

// The folder part of a name as the system sees it ("." for a bare name).
std::string FolderOf(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return fileName.substr(0, slash);
}

std::string BaseOf(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Why a file of this kind is not read as a file's content; empty for a
// regular file.
std::string KindRefusal(mode_t mode)
{
    if (S_ISREG(mode))
        return "";
    if (S_ISDIR(mode))
        return "is a folder, not a file";
    if (S_ISFIFO(mode))
        return "is a FIFO (named pipe), not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    return "is not a regular file";
}

void CheckStat(const struct stat& info, uint64_t maxBytes)
{
    const std::string refusal = KindRefusal(info.st_mode);
    if (!refusal.empty())
        Fail(refusal);
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        Fail("is larger than " + std::to_string(maxBytes) + " bytes (" +
             std::to_string(static_cast<uint64_t>(info.st_size)) + " bytes)");
}

void StatOrFail(const std::string& fileName, struct stat& info)
{
    if (::stat(fileName.c_str(), &info) != 0) {
        if (errno == ENOENT)
            Fail("file not found");
        FailWithErrno(errno);
    }
}

// The process's umask, read once. /proc tells it without changing it; only
// where /proc is missing is it set and put back (not thread-safe, so once).
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status))
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found)
                return static_cast<mode_t>(value);
        }
        const mode_t old = ::umask(0);
        ::umask(old);
        return old;
    }();
    return mask;
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailWithErrno(errno);
        }
        if (n == 0)
            FailWithErrno(EIO);
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string SystemReason(int Error) { return std::strerror(Error); }

unsigned ReplacementMode(const std::string& FileName)
{
    if (FileName.empty())
        Fail("no file name");
    // An existing target must be a file we may replace; its mode carries over.
    struct stat existing;
    if (::lstat(FileName.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            Fail("is a folder, not a file");
        if (S_ISREG(existing.st_mode))
            return existing.st_mode & 07777;
        // A link is replaced itself and the new file gets the default mode.
        if (!S_ISLNK(existing.st_mode))
            Fail(KindRefusal(existing.st_mode));
    } else if (errno != ENOENT) {
        FailWithErrno(errno);
    }
    return 0666 & ~ProcessUmask();
}

namespace {

std::string TemporaryPattern(const std::string& FileName)
{
    // "." + name + ".XXXXXX" must itself be a name the folder can hold: a
    // long name's stem is shortened for it (never the target's own name),
    // at a character's start so the stem stays valid UTF-8 where it was.
    std::string base = BaseOf(FileName);
    const size_t most = NAME_MAX - 8;
    if (base.size() > most) {
        size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80)
            --cut;
        base.resize(cut);
    }
    return FolderOf(FileName) + "/." + base + ".XXXXXX";
}

}  // namespace

int CreateTemporaryBeside(const std::string& FileName, std::string& Name)
{
    std::string pattern = TemporaryPattern(FileName);
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        FailWithErrno(errno);
    Name = pattern;
    return fd;
}

void SyncFolder(const std::string& Folder)
{
    // The new names in it must survive a crash too; a folder that cannot be
    // synced (some file systems refuse) leaves the files written all the same.
    const int folderFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

void SyncFolderOf(const std::string& FileName) { SyncFolder(FolderOf(FileName)); }

void WriteFileSoundly(const std::string& FileName, std::string_view Data, bool SyncFolder)
{
    const mode_t mode = ReplacementMode(FileName);
    std::string name;
    const int fd = CreateTemporaryBeside(FileName, name);
    TTemporaryName temporary(name);
    TDescriptor file(fd);
    WriteAll(fd, Data.data(), Data.size());
    if (::fchmod(fd, mode) != 0)
        FailWithErrno(errno);
    // A file system may report a lack of space or an I/O error only when the
    // data reaches the disk: sync before the rename makes it final.
    if (::fsync(fd) != 0)
        FailWithErrno(errno);
    if (const int error = file.Close(); error != 0)
        FailWithErrno(error);
    if (::rename(temporary.Name().c_str(), FileName.c_str()) != 0)
        FailWithErrno(errno);
    temporary.Keep();
    if (SyncFolder)
        SyncFolderOf(FileName);
}

void CheckRegularFile(const std::string& FileName, uint64_t MaxBytes)
{
    struct stat info;
    StatOrFail(FileName, info);
    CheckStat(info, MaxBytes);
}

size_t ReadRegularFile(const std::string& FileName, uint64_t MaxBytes,
                       const std::function<char*(size_t Size)>& Buffer)
{
    CheckRegularFile(FileName, MaxBytes);
    // Non-blocking, so that a FIFO put in the file's place after the check
    // cannot hang the open; the descriptor's own kind is checked again.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            Fail("file not found");
        FailWithErrno(errno);
    }
    TDescriptor file(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        FailWithErrno(errno);
    CheckStat(info, MaxBytes);
    const size_t size = static_cast<size_t>(info.st_size);
    char* data = Buffer(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailWithErrno(errno);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

std::string ReadRegularFile(const std::string& FileName, uint64_t MaxBytes)
{
    std::string data;
    const size_t got = ReadRegularFile(FileName, MaxBytes, [&](size_t size) {
        data.resize(size);
        return data.data();
    });
    data.resize(got);
    return data;
}

}  // namespace FileAccess
