// The host's files and directories, as a DOS program sees them: files with sharing modes,
// directories, the DOS directory search, locks on directories and the host paths that
// programs are handed. Code that works on files takes a FileSystem&; the whole host is a
// Platform (platform.h), which is one.
//
// DOS paths: "\" separates components ("/" is accepted too). A path that begins with "\" or
// with a drive prefix ("C:\GT") lies under the drive root, the host directory named by
// ZEMTRACK_DRIVE (default "/"); every drive letter maps to that same root. Any other path is
// relative to the current directory. Every component of a path that is opened, removed,
// renamed or searched resolves to the existing host entry whose name matches without regard
// to ASCII case, an exact match first; a new entry gets the name as given.
//
// Errors are results: a null File, false, or -1. lastError() tells what the host said
// about the last failed operation, mapped once here (ENOSPC becomes DiskFull, EMFILE
// TooManyOpenFiles, and so on). A failure of the case-insensitive name lookup on the way
// (a directory that cannot be read) fails the operation with that reason, never as a name
// that is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/entry_stamp.h"
#include "platform/io_error.h"

namespace zem {

enum class OpenMode {
  Read,            // an existing file, read only
  CreateTruncate,  // write only; created with read and write permission, or emptied
  Append,          // write only; created if missing; every write goes to the end
  // Write only; always a new file, made for this handle and never reached through a link:
  // whatever has the name (a temporary left by an interrupted run, a symbolic link, a FIFO)
  // is removed first, never followed. Fails with SharingViolation when another handle holds
  // the old file with DenyWrite, IsADirectory for a directory. For temporary files.
  CreateNew,
};

// What an open accepts at the name, beyond what the mode asks.
enum class FileRule {
  Any,                // whatever the host opens there (a directory excepted)
  RegularFile,        // a regular file, also through a symbolic link; anything else (a FIFO, a
                      // device) fails with NotARegularFile at once, without waiting on it
  RegularFileNoLink,  // as RegularFile, and a symbolic link at the name fails with IsALink
};

// What a name is, looked at without following a symbolic link at it.
enum class EntryKind { Missing, File, Directory, Link, Other };

enum class ShareMode {
  DenyNone,   // others may read and write meanwhile
  DenyWrite,  // others may read but not open for writing while this handle is open
};

// What tells one state of a file from another: the same file (device and inode) with the
// same size and the same times of its last data change and last entry change, to the
// nanosecond. Equal identities are the same file, unchanged as far as the host can tell.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNanoseconds == other.modifiedNanoseconds &&
           changedNanoseconds == other.changedNanoseconds;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// An open file handle. No text translation happens here: see text_stream.h.
// The destructor closes the handle without reporting; call close() to learn whether
// everything written reached the file.
class File {
 public:
  virtual ~File() = default;
  // Up to size bytes; returns the count read, 0 at end of file, -1 on failure.
  virtual int64_t read(void* data, size_t size) = 0;
  // All size bytes or failure: a short write (a full disk, say) returns false.
  virtual bool write(const void* data, size_t size) = 0;
  // Moves the position to `offset` bytes from the start, for reading there (at or past the
  // end, a read gives end of file); false on failure.
  virtual bool seek(uint64_t offset) = 0;
  // The file's size in bytes as it is now, -1 on failure.
  virtual int64_t size() = 0;
  // The identity of the open file; nullopt when the host cannot tell (a test double that
  // keeps this default).
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
  virtual bool close() = 0;
  virtual IoError lastError() const = 0;
};

// One entry of a held directory as the host has it (any name, any kind), looked at without
// following a link at it.
struct DirectoryItem {
  std::string name;  // the host's name, byte for byte
  EntryKind kind = EntryKind::Other;
  FileIdentity identity;  // of the entry itself, a link's own
};

// What DirectoryHandle::removeEntry did.
enum class RemoveOutcome {
  Removed,
  Changed,  // the name no longer holds the entry expected: nothing was removed
  Failed,   // the host refused (a directory that is not empty, say); lastError() says why
};

// A directory held open, for work inside a tree that a rename or a link swapped in on the
// way cannot send elsewhere: every name is one component taken in the directory held, and
// a link at it is never followed.
//
//   std::unique_ptr<DirectoryHandle> root = files.openDirectory("\\");
//   root->list(items);
//   std::unique_ptr<DirectoryHandle> gt = root->openDirectory("GT");
//   std::unique_ptr<File> marker = root->openFile("SAMPLE.TXT");
//   root->removeEntry("SAMPLE.TXT", item.identity);
//
// Errors: null, false or Failed, with lastError() telling what the host said: IsALink for a
// link where a directory or a file must be itself, NotARegularFile for a FIFO or a device.
class DirectoryHandle {
 public:
  virtual ~DirectoryHandle() = default;
  // Every entry but "." and "..", sorted by name in byte order; false on failure.
  virtual bool list(std::vector<DirectoryItem>& items) = 0;
  // A subdirectory, only a directory itself.
  virtual std::unique_ptr<DirectoryHandle> openDirectory(std::string_view name) = 0;
  // A regular file for reading, only a file itself; a FIFO fails at once.
  virtual std::unique_ptr<File> openFile(std::string_view name) = 0;
  // Removes a file, or an empty subdirectory, while the name still holds the entry that
  // `expected` describes: for a file its whole identity (unchanged since it was listed), for
  // a directory its device and inode. Whatever was put in its place meanwhile stays.
  virtual RemoveOutcome removeEntry(std::string_view name, const FileIdentity& expected) = 0;
  virtual IoError lastError() const = 0;
};

// One entry of a DOS directory search: an ordinary file whose host name is a valid 8.3
// name, reported in upper case, with its stamp (last-write time and date, size).
struct DirEntry : EntryStamp {
  std::string name;
  bool operator==(const DirEntry&) const = delete;  // compare stamp() instead
};

// A hold on a directory that no other holder can share; released when the object goes, and
// by the host when the process ends, however it ends.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

// How long lockDirectory waits for a lock that another holder has. A pending interrupt ends
// any wait, with null.
struct LockWait {
  // 0: not at all; below 0: until the lock is free; else at most that many milliseconds. A
  // lock not had in that time gives null with SharingViolation.
  int64_t milliseconds = 0;

  static const LockWait No;         // null at once, with SharingViolation
  static const LockWait UntilFree;  // null only for another failure or a pending interrupt
  static constexpr LockWait atMost(int64_t milliseconds) { return LockWait{milliseconds}; }
};
inline const LockWait LockWait::No{0};
inline const LockWait LockWait::UntilFree{-1};

// What replaceIfUnchanged did.
enum class ReplaceOutcome {
  Replaced,  // `from` is in the place of `to`
  Changed,   // `to` was no longer the file expected (or is gone): nothing was replaced
  Failed,    // the host refused; lastError() says why, nothing was replaced
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Files.
  virtual std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode, ShareMode share,
                                     FileRule rule) = 0;
  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode, ShareMode share) {
    return open(dosPath, mode, share, FileRule::Any);
  }
  virtual bool remove(std::string_view dosPath) = 0;
  // Puts `from` in the place of `to` in one step; an existing `to` is replaced.
  virtual bool rename(std::string_view from, std::string_view to) = 0;
  // As rename, but only while `to` is still the file `expected` describes (nullopt: while
  // there is no `to`), for replacing a file that other programs may write meanwhile:
  // whatever they put in its place after the caller read it is kept, and the caller starts
  // again from that. The default (for test doubles) checks and renames in two steps.
  virtual ReplaceOutcome replaceIfUnchanged(std::string_view from, std::string_view to,
                                            const std::optional<FileIdentity>& expected);

  // A second name for an existing file (a hard link), for handing a program a directory
  // of its own that holds some of the files of another. False when the host or its file
  // system cannot; the default (for test doubles) never can.
  virtual bool linkFile(std::string_view existing, std::string_view link);

  // Directories.
  virtual bool makeDirectory(std::string_view dosPath) = 0;
  virtual bool removeDirectory(std::string_view dosPath) = 0;
  // Removes everything inside a directory, whatever its names: files, symbolic links and
  // subdirectories with all they hold; the directory itself stays. For a scratch directory
  // in which an interrupted run, or a program it ran, may have left anything. Nothing is
  // reached through a link: the directory must be a directory itself (a link to one fails
  // with NotADirectory), and a link inside it, also one that replaces a subdirectory while
  // it is being emptied, is removed as a link. Removes all it can; false when anything stays.
  virtual bool clearDirectory(std::string_view dosPath) = 0;
  // Removes a directory and everything in it, as clearDirectory empties it; a symbolic link
  // or a file at the path is removed itself, nothing it points to.
  virtual bool removeTree(std::string_view dosPath) = 0;
  // A new directory for the program's own scratch work, outside the node's tree: readable
  // only by this user, named prefix-XXXXXX under $TMPDIR (or /tmp). Its host path, which is
  // also its DOS path for a platform whose drive root is "/" (the companion programs work
  // with host paths so); nullopt with `error` set to one line on failure.
  virtual std::optional<std::string> makeScratchDirectory(std::string_view prefix,
                                                          std::string& error) = 0;
  virtual bool changeDirectory(std::string_view dosPath) = 0;
  // Changes into a directory that the program made itself ("$"): only a directory of that
  // name, never through a symbolic link (one there fails with IsALink).
  virtual bool enterOwnDirectory(std::string_view dosPath) = 0;
  // An opaque token for the current directory, for returnToDirectory; nullopt on failure.
  virtual std::optional<std::string> saveCurrentDirectory() = 0;
  // Back to the directory saved: the same directory, not whatever has its path now (a
  // directory put in its place fails with NotFound).
  virtual bool returnToDirectory(const std::string& token) = 0;
  // What the name is, without following a link at it; nullopt when that cannot be told.
  virtual std::optional<EntryKind> entryKind(std::string_view dosPath) = 0;
  // The directory held open (see DirectoryHandle): only a directory itself, a link at the
  // path's last name fails with IsALink. The default (for test doubles) cannot: null.
  virtual std::unique_ptr<DirectoryHandle> openDirectory(std::string_view dosPath);

  // The DOS directory search with search attribute 0: every ordinary file (a symbolic link
  // counts as what it points to) whose 8.3 name matches the pattern by DOS wildcard rules.
  // The pattern may carry a directory part ("$\*.*"). `found` is replaced by the entries,
  // sorted by their (upper-case) name in byte order, so that every host lists a directory
  // alike; host names that differ only in case are listed once, as the entry that opening
  // the name would reach. Returns false with `found` empty in two cases, which lastError()
  // tells apart: NotFound only when nothing matches (no file the pattern takes, or no such
  // directory); any other error when the search itself failed (the directory or an entry
  // of it could not be opened, read or looked at: TooManyOpenFiles, OutOfMemory,
  // AccessDenied, InputOutput, ...), and then no part of the list is given either.
  virtual bool findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) = 0;

  // The host path that a DOS path resolves to (existing components matched without regard
  // to case, a missing last component as given), for handing to host programs; nullopt when
  // a directory on the way does not exist or cannot be read (lastError() says which).
  virtual std::optional<std::string> hostPath(std::string_view dosPath) = 0;
  // hostPath taken from the current directory when it is relative, for a program that runs
  // in another directory; nullopt as for hostPath. The default (for test doubles) has only
  // what hostPath gives from the root.
  virtual std::optional<std::string> absoluteHostPath(std::string_view dosPath);

  // The bytes that this program could still write on the file system that holds the path
  // (an existing file or directory), for telling a full disk in what a program left short;
  // nullopt when the host cannot tell. The default (for test doubles) cannot.
  virtual std::optional<uint64_t> freeSpace(std::string_view dosPath);

  // Gives an existing file the access that a file this program creates gets (read and
  // write, as the host's file-creation mask allows), e.g. after a host tool wrote it.
  virtual bool setNewFileAccess(std::string_view dosPath) = 0;

  // An exclusive lock on a directory (the node's outbound directory: one run per node at a
  // time). It is held by this object alone: a second lock on the same directory, from this
  // process or another, is refused or waits. Nothing is created in the directory and no
  // program the run starts inherits the lock.
  virtual std::unique_ptr<DirectoryLock> lockDirectory(std::string_view dosPath, LockWait wait) = 0;

  // The owner of what the path names (a link at it followed, as opening it would), for a run
  // that would leave another user's node with files that user cannot change; nullopt, with
  // lastError(), when it cannot be looked at. The default (for test doubles) cannot tell.
  virtual std::optional<uint32_t> ownerOf(std::string_view dosPath);

  virtual IoError lastError() const = 0;
};

}  // namespace zem
