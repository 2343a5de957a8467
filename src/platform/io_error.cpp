/*
 * Turns an IoError into a short English phrase through one switch. The phrases are string
 * literals: the pointer stays valid for the whole run, and the caller must not free it.
 */
#include "platform/io_error.h"

namespace zem {

const char* describeIoError(IoError error) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // new IoError that has no phrase yet.
  switch (error) {
    case IoError::None:
      return "no error";
    case IoError::NotFound:
      return "not found";
    case IoError::Exists:
      return "already exists";
    case IoError::AccessDenied:
      return "access denied";
    case IoError::SharingViolation:
      return "in use by another program";
    case IoError::DiskFull:
      return "disk full";
    case IoError::QuotaExceeded:
      return "quota exceeded";
    case IoError::FileTooLarge:
      return "file too large";
    case IoError::ReadOnlyFileSystem:
      return "read-only file system";
    case IoError::NotADirectory:
      return "not a directory";
    case IoError::IsADirectory:
      return "is a directory";
    case IoError::DirectoryNotEmpty:
      return "directory not empty";
    case IoError::ArgumentListTooLong:
      return "argument list too long";
    case IoError::NotARegularFile:
      return "not a regular file";
    case IoError::IsALink:
      return "is a symbolic link";
    case IoError::TooManyLinks:
      return "too many levels of symbolic links";
    case IoError::NameTooLong:
      return "name too long";
    // Kept apart from the next case by its wording alone: this limit is the process's own
    // (EMFILE), the other the whole system's.
    case IoError::TooManyOpenFiles:
      return "too many open files";
    case IoError::TooManyOpenFilesInSystem:
      return "too many open files in the system";
    case IoError::OutOfMemory:
      return "out of memory";
    case IoError::TooManyProcesses:
      return "too many processes";
    case IoError::NotAProgram:
      return "not a program the host can run";
    case IoError::NoLocks:
      return "no locks available";
    case IoError::Busy:
      return "in use by the system";
    case IoError::CrossDevice:
      return "on another file system";
    case IoError::InputOutput:
      return "input/output error";
    case IoError::Other:
      return "system error";
  }
  // Reached only by a value that matches no case, such as a number cast to IoError; it gets the
  // phrase of Other, and the function never ends without a return value.
  return "system error";
}

}  // namespace zem
