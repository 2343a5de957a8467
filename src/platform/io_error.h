// What the host said about a failed operation, as every interface of the platform reports it
// (FileSystem, File, DirectoryHandle, ProgramRunner): mapped once, where the host is called.
#pragma once

namespace zem {

// What the host said about a failed operation, one value per reason that a message should
// tell apart: a host that runs short (of descriptors, memory, processes, room) is said as
// such and never as a missing file or an input/output error.
enum class IoError {
  None,
  NotFound,
  Exists,
  AccessDenied,
  SharingViolation,  // another process holds the file with a deny-write lock, or runs it
  DiskFull,
  QuotaExceeded,       // the user's share of the disk is used up
  FileTooLarge,        // past the largest file the file system or this process may have
  ReadOnlyFileSystem,  // the file system is mounted read-only
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ArgumentListTooLong,  // a program's arguments go past what the host can pass
  NotARegularFile,      // a FIFO, a device or the like where only a file will do
  IsALink,              // a symbolic link where the name itself must be the file or directory
  TooManyLinks,         // symbolic links in a loop, or too many of them on the way
  NameTooLong,
  TooManyOpenFiles,          // this process has no descriptor left
  TooManyOpenFilesInSystem,  // the host has none left for any process
  OutOfMemory,
  TooManyProcesses,  // no process can be made for a program: the user or the host is at its limit
  NotAProgram,       // a file that the host cannot run as a program
  NoLocks,           // the file system keeps no locks, or has none left
  Busy,              // in use by the system (a mount point, say)
  CrossDevice,       // a rename between two file systems
  InputOutput,       // the device failed to read or write
  Other,             // anything else the host said
};

// A short English text for messages ("disk full", "not found", "too many open files", ...).
const char* describeIoError(IoError error);

}  // namespace zem
