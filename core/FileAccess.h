// Reading and writing whole files by their names as the system spells them
// (bytes, not text: a name that is not valid UTF-8 opens and is written under
// exactly that name).
//
// WriteFileSoundly writes to a temporary file in the target's folder, checks
// every write, syncs it to the disk, closes it (checked too) and only then
// renames it over the target, so a full disk, a quota or an I/O error leaves
// an existing file as it was and the caller hears the system's reason ("No
// space left on device"). ReadRegularFile refuses anything but a regular file
// (a FIFO would block, a device never end) before reading, and a file larger
// than the caller's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A file that cannot be read or written. what() is the reason alone, in the
// system's words where the system gave one; callers add the file's name.
class EFileAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace FileAccess {

// The system's message for an errno value ("No space left on device").
std::string SystemReason(int Error);

// A file written soundly piece by piece (a manifest growing with a run): the
// data goes to a temporary file "." + the target's name + "." + six random
// characters in the target's folder, which an advisory lock (flock) marks as
// being written until it is renamed over the target by Commit. Without Commit
// (a failure, an exception) the destructor removes the temporary file. A
// process that is killed leaves its temporary file unlocked:
// RemoveStaleTemporaries tells it from one still being written.
class TSoundFile {
public:
    // Checks the target as WriteFileSoundly does and creates the locked
    // temporary file; throws EFileAccessError.
    explicit TSoundFile(const std::string& FileName);
    ~TSoundFile();
    TSoundFile(const TSoundFile&) = delete;
    TSoundFile& operator=(const TSoundFile&) = delete;

    void Write(std::string_view Data);
    // Gives the file its mode, syncs it, renames it over the target and syncs
    // the folder (unless SyncFolder is false: see WriteFileSoundly). Throws
    // EFileAccessError; the target is then untouched.
    void Commit(bool SyncFolder = true);
    const std::string& TemporaryName() const { return FTemporary; }

private:
    std::string FFileName;
    std::string FTemporary;  // empty once renamed
    int FFd = -1;
    unsigned FMode = 0;
};

// Replaces (or creates) FileName with Data. The new file gets the mode of the
// file it replaces, or 0666 less the umask; a symbolic link named FileName is
// replaced itself, its target is never written through. Throws
// EFileAccessError; the target is then untouched and no temporary file stays.
// With SyncFolder false the folder is not synced after the rename: the file
// that is there is complete (it was synced before its rename), but its name
// may be lost in a crash until the caller syncs the folder (SyncFolder), once
// for a group of files.
void WriteFileSoundly(const std::string& FileName, std::string_view Data, bool SyncFolder = true);

// Syncs a folder, so that the names of the files renamed into it survive a
// crash; a folder that cannot be synced (some file systems refuse) is left
// as it is.
void SyncFolder(const std::string& Folder);

// The pieces of a sound write, for writers that produce the file through a
// library (the video files):
// - the mode the file replacing FileName gets (the mode of the regular file
//   it replaces, or 0666 less the umask), refusing a folder, a FIFO, a device;
unsigned ReplacementMode(const std::string& FileName);
// - a new empty file in FileName's folder, made by mkstemp under the name
//   "." + FileName's name + ".XXXXXX", the name shortened as far as needed
//   to stay within the system's longest name (NAME_MAX), and locked (flock)
//   while the descriptor stays open; returns its open descriptor and sets
//   Name;
int CreateTemporaryBeside(const std::string& FileName, std::string& Name);
// - after the rename into place: the folder synced, so the name survives a
//   crash too.
void SyncFolderOf(const std::string& FileName);

// Removes from Folder the temporary files that sound writes of Targets (file
// names in Folder) left behind when their process was killed: regular files
// named as CreateTemporaryBeside names them that no write holds locked. A
// file system without advisory locks keeps them all. Returns the names
// removed, sorted.
std::vector<std::string> RemoveStaleTemporaries(const std::string& Folder,
                                                const std::vector<std::string>& Targets);

// Reads the whole of FileName, which must be a regular file (symbolic links
// followed) of at most MaxBytes bytes. Buffer(size) is called once with the
// file's size and returns where to put it; the function returns the number of
// bytes read (the size, unless the file shrank meanwhile). Throws
// EFileAccessError with "file not found", "is a folder, not a file", "is a
// FIFO (named pipe), not a regular file", "is larger than N bytes", ...
// With Descriptor given, the open file is kept and handed to the caller
// (close-on-exec), who then closes it; otherwise it is closed.
size_t ReadRegularFile(const std::string& FileName, uint64_t MaxBytes,
                       const std::function<char*(size_t Size)>& Buffer, int* Descriptor = nullptr);
std::string ReadRegularFile(const std::string& FileName, uint64_t MaxBytes);

// Opens FileName for reading after the same checks, without reading it:
// returns the descriptor (close-on-exec; the caller closes it) and sets
// Size, when given, to the file's size.
int OpenRegularFile(const std::string& FileName, uint64_t MaxBytes, uint64_t* Size = nullptr);

// A regular file opened for reading parts of it (a header, the last bytes),
// with the checks of ReadRegularFile made once at the open. Throws
// EFileAccessError as ReadRegularFile does.
class TRegularFile {
public:
    TRegularFile(const std::string& FileName, uint64_t MaxBytes);
    ~TRegularFile();
    TRegularFile(const TRegularFile&) = delete;
    TRegularFile& operator=(const TRegularFile&) = delete;
    // The size the file had when it was opened.
    uint64_t Size() const { return FSize; }
    // Reads up to Count bytes from Offset into Data; returns how many were
    // read (fewer only at the end of the file).
    size_t ReadAt(uint64_t Offset, char* Data, size_t Count) const;

private:
    int FFd = -1;
    uint64_t FSize = 0;
};

// Throws EFileAccessError, as ReadRegularFile does, unless FileName is a
// regular file (symbolic links followed) of at most MaxBytes bytes.
void CheckRegularFile(const std::string& FileName, uint64_t MaxBytes);

}  // namespace FileAccess
