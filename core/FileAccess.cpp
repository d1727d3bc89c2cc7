#include "FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <climits>

#include <algorithm>
#include <cctype>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

namespace {

[[noreturn]] void Fail(const std::string& reason)
{
    throw EFileAccessError(reason);
}

[[noreturn]] void FailWithErrno(int error)
{
    Fail(SystemReason(error));
}

// Reads Count bytes, fewer only where the file ends: at Offset through pread
// when Offset is not negative, else from the descriptor's position.
size_t ReadFully(int Fd, char* Data, size_t Count, int64_t Offset)
{
    size_t got = 0;
    while (got < Count) {
        const ssize_t n =
            Offset >= 0 ? ::pread(Fd, Data + got, Count - got, static_cast<off_t>(Offset + got))
                        : ::read(Fd, Data + got, Count - got);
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
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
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

std::string SystemReason(int Error)
{
    return std::strerror(Error);
}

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

// The stem of a target's temporary name: its name, shortened for a long one
// so that "." + stem + ".XXXXXX" is itself a name the folder can hold (never
// the target's own name), at a character's start so the stem stays valid
// UTF-8 where it was.
std::string TemporaryStem(const std::string& base)
{
    const size_t most = NAME_MAX - 8;
    if (base.size() <= most)
        return base;
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80)
        --cut;
    return base.substr(0, cut);
}

std::string TemporaryPattern(const std::string& FileName)
{
    return FolderOf(FileName) + "/." + TemporaryStem(BaseOf(FileName)) + ".XXXXXX";
}

// Whether Name is "." + a stem + "." + six letters or digits; Stem receives
// the stem.
bool IsTemporaryName(const std::string& name, std::string& stem)
{
    constexpr size_t suffix = 7;  // ".XXXXXX"
    if (name.size() < 1 + 1 + suffix || name[0] != '.' || name[name.size() - suffix] != '.')
        return false;
    for (size_t i = name.size() - suffix + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    stem = name.substr(1, name.size() - 1 - suffix);
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int CreateTemporaryBeside(const std::string& FileName, std::string& Name)
{
    // The temporary file is locked from its first moment: a resumed run
    // removes only unlocked ones. One that a clean-up took between its
    // creation and its lock is gone from its name (or was never locked by
    // us): then another name is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string pattern = TemporaryPattern(FileName);
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            FailWithErrno(errno);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const int lockError = locked ? 0 : errno;
        struct stat opened, named;
        const bool ours = ::fstat(fd, &opened) == 0 && ::lstat(pattern.c_str(), &named) == 0 &&
                          SameFile(opened, named);
        // A file system without advisory locks (ENOLCK, EOPNOTSUPP) writes
        // unlocked: its clean-up removes nothing.
        if (ours && (locked || lockError != EWOULDBLOCK)) {
            Name = pattern;
            return fd;
        }
        ::close(fd);
        if (ours)
            ::unlink(pattern.c_str());
    }
    Fail("no temporary file could be made beside it");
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

void SyncFolderOf(const std::string& FileName)
{
    SyncFolder(FolderOf(FileName));
}

TSoundFile::TSoundFile(const std::string& FileName) : FFileName(FileName)
{
    FMode = ReplacementMode(FileName);
    FFd = CreateTemporaryBeside(FileName, FTemporary);
}

TSoundFile::~TSoundFile()
{
    if (!FTemporary.empty())
        ::unlink(FTemporary.c_str());
    if (FFd >= 0)
        ::close(FFd);
}

void TSoundFile::Write(std::string_view Data)
{
    if (FFd < 0)
        Fail("is written already");
    WriteAll(FFd, Data.data(), Data.size());
}

void TSoundFile::Commit(bool SyncFolder)
{
    if (FFd < 0)
        Fail("is written already");
    if (::fchmod(FFd, FMode) != 0)
        FailWithErrno(errno);
    // A file system may report a lack of space or an I/O error only when the
    // data reaches the disk: sync before the rename makes it final.
    if (::fsync(FFd) != 0)
        FailWithErrno(errno);
    // The lock stays with a second descriptor of the file until the rename,
    // so that no clean-up takes the file between the close and the rename.
    TDescriptor lockHolder(::dup(FFd));
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0)
        FailWithErrno(errno);
    if (::rename(FTemporary.c_str(), FFileName.c_str()) != 0)
        FailWithErrno(errno);
    FTemporary.clear();
    if (SyncFolder)
        SyncFolderOf(FFileName);
}

void WriteFileSoundly(const std::string& FileName, std::string_view Data, bool SyncFolder)
{
    TSoundFile file(FileName);
    file.Write(Data);
    file.Commit(SyncFolder);
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& Folder,
                                                const std::vector<std::string>& Targets)
{
    std::vector<std::string> stems;
    stems.reserve(Targets.size());
    for (const std::string& target : Targets)
        stems.push_back(TemporaryStem(target));
    std::sort(stems.begin(), stems.end());
    std::vector<std::string> removed;
    DIR* folder = ::opendir(Folder.c_str());
    if (!folder)
        return removed;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        std::string stem;
        if (!IsTemporaryName(name, stem) || !std::binary_search(stems.begin(), stems.end(), stem))
            continue;
        std::string path = Folder;
        path.append(1, '/').append(name);
        struct stat named;
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
            continue;
        TDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || !SameFile(named, opened))
            continue;
        // Locked: a write under way. Unlockable: no way to tell, so kept.
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::lstat(path.c_str(), &named) == 0 && SameFile(named, opened) &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(name);
    }
    ::closedir(folder);
    std::sort(removed.begin(), removed.end());
    return removed;
}

void CheckRegularFile(const std::string& FileName, uint64_t MaxBytes)
{
    struct stat info;
    StatOrFail(FileName, info);
    CheckStat(info, MaxBytes);
}

int OpenRegularFile(const std::string& FileName, uint64_t MaxBytes, uint64_t* Size)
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
    if (Size)
        *Size = static_cast<uint64_t>(info.st_size);
    return file.Release();
}

TRegularFile::TRegularFile(const std::string& FileName, uint64_t MaxBytes)
{
    FFd = OpenRegularFile(FileName, MaxBytes, &FSize);
}

TRegularFile::~TRegularFile()
{
    ::close(FFd);
}

size_t TRegularFile::ReadAt(uint64_t Offset, char* Data, size_t Count) const
{
    return ReadFully(FFd, Data, Count, static_cast<int64_t>(Offset));
}

size_t ReadRegularFile(const std::string& FileName, uint64_t MaxBytes,
                       const std::function<char*(size_t Size)>& Buffer, int* Descriptor)
{
    uint64_t fileSize = 0;
    TDescriptor file(OpenRegularFile(FileName, MaxBytes, &fileSize));
    const int fd = file.Get();
    const size_t size = static_cast<size_t>(fileSize);
    char* data = Buffer(size);
    const size_t got = ReadFully(fd, data, size, -1);
    if (Descriptor)
        *Descriptor = file.Release();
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
