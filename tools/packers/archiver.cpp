/*
 * Runs unzip, zip and arc for the packers, and lists members without any tool. For ZIP, DOS paths
 * become host paths, and the names to add or delete travel in a list file on standard input. For
 * arc, the calls note the current directory, enter the one with the files, run the tool and go
 * back whatever came of it, so relative paths mean something else in between. Each tool goes
 * through run, which turns a failure to start or a bad end into one error line.
 */
#include "packers/archiver.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/text.h"
#include "platform/program_end.h"

namespace zem {

namespace {

// Long enough for any bag; short enough that a tool waiting for an answer cannot hold up a
// run for good.
constexpr int kToolTimeoutSeconds = 120;
constexpr size_t kCopyBufferSize = 64 * 1024;

}  // namespace

// Looks at the first byte alone: "-x" becomes "./-x", while "a-x" and "/tmp/-x" come back
// unchanged.
std::string optionSafePath(std::string hostPath) {
  if (!hostPath.empty() && (hostPath[0] == '-' || hostPath[0] == '@')) return "./" + hostPath;
  return hostPath;
}

bool copyBytes(File& source, const std::string& from, File& target, const std::string& to,
               std::string& error) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    const int64_t got = source.read(buffer.data(), buffer.size());
    if (got < 0) {
      error = "cannot read " + inQuotes(from) + ": " + describeIoError(source.lastError());
      return false;
    }
    if (got == 0) return true;
    if (!target.write(buffer.data(), static_cast<size_t>(got))) {
      error = "cannot write " + inQuotes(to) + ": " + describeIoError(target.lastError());
      return false;
    }
  }
}

bool copyFile(FileSystem& files, const std::string& from, const std::string& to,
              std::string& error) {
  std::unique_ptr<File> source = files.open(from, OpenMode::Read, ShareMode::DenyNone);
  if (!source) {
    error = "cannot open " + inQuotes(from) + ": " + describeIoError(files.lastError());
    return false;
  }
  // The source is opened first, so that a missing one does not cost an existing target its
  // contents.
  std::unique_ptr<File> target = files.open(to, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!target) {
    error = "cannot create " + inQuotes(to) + ": " + describeIoError(files.lastError());
    return false;
  }
  bool ok = copyBytes(*source, from, *target, to, error);
  // The close comes first in the test so that it runs after a failed copy too, whose own error
  // then stands.
  if (!target->close() && ok) {
    error = "cannot write " + inQuotes(to) + ": " + describeIoError(target->lastError());
    ok = false;
  }
  target.reset();
  if (!ok) files.remove(to);
  return ok;
}

bool Archiver::arcTemporaries(const std::string& runsIn, Environment& environment,
                              std::string& error) {
  // arc cuts a longer directory short and then cannot make its temporaries at all; a path
  // from where it runs is short.
  constexpr size_t kArcLongestDirectory = 83;
  // With "PK+WORK" as work directory, an arc that runs in it gets ".", one in "PK+WORK\OUT" gets
  // "..", and one in "$" gets the absolute host path. The comparison is by spelling, so another
  // spelling of the same directory takes the absolute path too.
  std::string where;
  if (runsIn == workDirectory_) {
    where = ".";
  } else if (joinDosPath(workDirectory_, dosBaseName(runsIn)) == runsIn) {
    where = "..";
  } else {
    // Taken whole while this is the current directory: arc runs in another.
    const std::optional<std::string> host = files_.absoluteHostPath(workDirectory_);
    if (!host) {
      error =
          "cannot find " + inQuotes(workDirectory_) + ": " + describeIoError(files_.lastError());
      return false;
    }
    if (host->size() > kArcLongestDirectory) return true;  // arc's own choice, then
    where = *host;
  }
  environment = {{"ARCTEMP", where}, {"TMPDIR", where}};
  return true;
}

bool Archiver::run(const char* tool, const std::vector<std::string>& args,
                   const std::string* stdinFile, const std::string& action, std::string& error,
                   const Environment& environment) {
  // Taken only to be thrown away; it must live until the tool has ended, as the options point to
  // it.
  std::string discarded;
  ProgramOptions options;
  options.stdinFromNull = true;
  if (stdinFile != nullptr) options.stdinFile = *stdinFile;
  options.timeoutSeconds = kToolTimeoutSeconds;
  options.capturedStdout = &discarded;
  options.stderrToNull = true;
  options.environment = environment;
  const ProgramResult result = programs_.runProgramWith(tool, args, options);
  if (result.succeeded()) return true;
  // A tool that never started has no exit status to tell, so the runner's last error speaks and
  // `action` is left out.
  if (!result.started) {
    const IoError why = programs_.lastError();
    error = "cannot start " + inQuotes(tool) + ": " +
            (why == IoError::NotFound ? "not found on PATH" : describeIoError(why));
  } else {
    error =
        action + ": " + howProgramEnded(tool, result, StatusWording::Exited, kToolTimeoutSeconds);
  }
  return false;
}

std::string Archiver::shown(const std::string& archive) const {
  return inQuotes(archiveName_.empty() ? archive : archiveName_);
}

bool Archiver::hostPathOf(const std::string& dosPath, std::string& host, std::string& error) {
  const std::optional<std::string> resolved = files_.hostPath(dosPath);
  if (!resolved) {
    error = "cannot find " + inQuotes(dosPath) + ": " + describeIoError(files_.lastError());
    return false;
  }
  // The archive, directory and file paths for unzip and zip all pass here, so none begins with a
  // dash or an at sign.
  host = optionSafePath(*resolved);
  return true;
}

bool Archiver::writeList(const std::string& listFile, const std::vector<std::string>& lines,
                         std::string& error) {
  std::unique_ptr<File> file = files_.open(listFile, OpenMode::CreateNew, ShareMode::DenyWrite);
  if (!file) {
    error = "cannot create " + inQuotes(listFile) + ": " + describeIoError(files_.lastError());
    return false;
  }
  std::string text;
  bool written = true;
  for (const std::string& line : lines) {
    // A break would turn one name into two, and zip would then delete or add a file that nobody
    // named.
    if (line.find_first_of("\r\n") != std::string::npos) {
      error = "cannot hand " + inQuotes(line) + " to the archiver: a line break in a name";
      return false;
    }
    text += line;
    text += '\n';
    if (text.size() >= kCopyBufferSize) {
      written = written && file->write(text.data(), text.size());
      text.clear();
    }
  }
  written = written && file->write(text.data(), text.size());
  // The close stands first so that it runs even when a write failed; bytes that fail only at
  // closing also count as a failed list.
  if (!file->close() || !written) {
    error = "cannot write " + inQuotes(listFile) + ": " + describeIoError(file->lastError());
    return false;
  }
  return true;
}

bool Archiver::listMembers(const std::string& archive, std::vector<std::string>& members,
                           std::string& error) {
  members.clear();
  std::unique_ptr<File> file = files_.open(archive, OpenMode::Read, ShareMode::DenyNone);
  if (!file) {
    error = "cannot open archive " + shown(archive) + ": " + describeIoError(files_.lastError());
    return false;
  }
  StoredArchive contents;
  if (!readStoredArchive(format_, *file, contents, error)) {
    error = "cannot read archive " + shown(archive) + ": " + error;
    return false;
  }
  members.reserve(contents.members.size());
  for (ArchiveMember& member : contents.members) members.push_back(std::move(member.name));
  return true;
}

bool Archiver::extractAll(const std::string& directory, const std::string& archive,
                          std::string& error) {
  const std::string action = "cannot extract from " + shown(archive);
  if (format_ == ArchiveFormat::Zip) {
    std::string hostArchive;
    std::string hostDirectory;
    // -o replaces files without a question that nobody could answer, and -j drops the members' own
    // paths, so that everything lands in `directory` itself.
    if (!hostPathOf(archive, hostArchive, error)) return false;
    if (!hostPathOf(directory, hostDirectory, error)) return false;
    // -UU: the names in the archive's name fields, not in Unicode extra fields. -P "": an
    // encrypted member fails at once instead of asking at the terminal.
    return run("unzip", {"-qq", "-o", "-j", "-UU", "-P", "", "-d", hostDirectory, hostArchive},
               nullptr, action, error);
  }
  // arc extracts only into the directory it runs in: the caller's own, entered only as a
  // directory, never through a link.
  Environment environment;
  // Worked out before the move, since both paths are taken from the caller's directory.
  if (!arcTemporaries(directory, environment, error)) return false;
  const std::optional<std::string> home = files_.saveCurrentDirectory();
  if (!home || !files_.enterOwnDirectory(directory)) {
    error = "cannot change to " + inQuotes(directory) + ": " + describeIoError(files_.lastError());
    return false;
  }
  // The result is kept, not returned at once, as the way back must be taken after a failure too.
  // Inside the directory only the last part of the path fits: "$\SCRATCH\PK+BAG.ZIP" is
  // "PK+BAG.ZIP" there.
  const bool extracted =
      run("arc", {"xo", dosBaseName(archive)}, nullptr, action, error, environment);
  // Every path after this is relative to where the caller was: worth a second try.
  if (!files_.returnToDirectory(*home) && !files_.returnToDirectory(*home)) {
    // Replaces arc's own error, and fails the call even if arc succeeded: the caller's relative
    // paths no longer hold.
    error = "cannot return to the directory of " + shown(archive) + ": " +
            describeIoError(files_.lastError());
    return false;
  }
  return extracted;
}

bool Archiver::deleteMembers(const std::string& archive, const std::vector<std::string>& names,
                             const std::string& listFile, std::string& error) {
  // Nothing to delete is a success without a tool, a list file or a look at the archive.
  if (names.empty()) return true;
  std::string host;
  if (!hostPathOf(archive, host, error)) return false;
  // The names go in unchanged, without the "./" of optionSafePath: they must equal the stored
  // names, and on standard input they are not taken for options.
  if (!writeList(listFile, names, error)) return false;
  return run("zip", {"-q", "-nw", "-d", host, "-@"}, &listFile,
             "cannot delete members from " + shown(archive), error);
}

bool Archiver::addFiles(const std::string& archive, const std::vector<std::string>& files,
                        const std::string& listFile, std::string& error) {
  std::string host;
  if (!hostPathOf(archive, host, error)) return false;
  // All paths are resolved before the list is made, so one that cannot be found stops the call
  // with the archive untouched. A "./" in front does no harm, as -j stores only the last part.
  std::vector<std::string> hostFiles;
  hostFiles.reserve(files.size());
  for (const std::string& file : files) {
    std::string hostFile;
    if (!hostPathOf(file, hostFile, error)) return false;
    hostFiles.push_back(std::move(hostFile));
  }
  if (!writeList(listFile, hostFiles, error)) return false;
  // -j without paths, -D no directory entries, -nw names as they are. No -X: the exact
  // file times go in as well as the DOS ones.
  return run("zip", {"-q", "-j", "-D", "-nw", host, "-@"}, &listFile,
             "cannot add files to " + shown(archive), error);
}

bool Archiver::packNew(const std::string& directory, bool ownDirectory, const std::string& archive,
                       const std::vector<std::string>& names, std::string& error) {
  // Here names are arguments, not list lines, so each is guarded; they are relative, to match the
  // directory that arc is about to run in.
  std::vector<std::string> args = {"a", optionSafePath(archive)};
  for (const std::string& name : names) args.push_back(optionSafePath(name));
  Environment environment;
  if (!arcTemporaries(directory, environment, error)) return false;
  // Saved even for an empty `directory`, which means staying put, because the return below runs
  // either way.
  const std::optional<std::string> home = files_.saveCurrentDirectory();
  // Where the call began, or it is not left.
  const bool entered =
      home && (directory.empty() || (ownDirectory ? files_.enterOwnDirectory(directory)
                                                  : files_.changeDirectory(directory)));
  if (!entered) {
    error = "cannot change to " + inQuotes(directory) + ": " + describeIoError(files_.lastError());
    return false;
  }
  // arc would add to an archive left there by a packer that was killed.
  const bool cleared = files_.remove(archive) || files_.lastError() == IoError::NotFound;
  // A file that was never there counts as cleared. When an old one cannot be removed, arc is not
  // run at all.
  const bool packed = cleared && run("arc", args, nullptr, "cannot add files to " + shown(archive),
                                     error, environment);
  // Reported before the return, whose own calls could replace the last error.
  if (!cleared) {
    error = "cannot remove " + inQuotes(joinDosPath(directory, archive)) + ": " +
            describeIoError(files_.lastError());
  }
  if (!files_.returnToDirectory(*home) && !files_.returnToDirectory(*home)) {
    error = "cannot return to the directory of " + shown(archive) + ": " +
            describeIoError(files_.lastError());
    return false;
  }
  return packed;
}

}  // namespace zem
