#include "packers/packer_jobs.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/text.h"
#include "packers/archiver.h"
#include "platform/dos_rules.h"
#include "platform/replacement_file.h"

namespace zem {

namespace {

// Inside the target directory, so that moving a member out of it is a rename on one file
// system. Not an 8.3 name: no DOS search lists it, and no packer takes it.
constexpr const char* kScratchName = ".pkunpack";
// The packer's copy of the archive, in a work directory beside it, where the archivers also
// put their own temporaries (zip writes its new archive beside the one it updates), so that
// what a killed packer leaves is found and removed by the next one. With an extension, as
// both tools add one to a name without; short, as arc cuts a name to 8.3; with a "+", so
// that no DOS search lists it and no packer of an enclosing bag takes it.
constexpr const char* kWorkDirectoryName = "pk+work";
constexpr const char* kZipWorkName = "pk+work.zip";
constexpr const char* kArcWorkName = "pk+work.arc";

bool fileExists(Platform& platform, const std::string& path) {
  return platform.open(path, OpenMode::Read, ShareMode::DenyNone) != nullptr;
}

// Everything in the directory, whatever its names (a killed archiver leaves files that no
// DOS search lists), and then the directory itself; failures are left for the next use to
// find.
void clearDirectory(Platform& platform, const std::string& directory) {
  platform.clearDirectory(directory);
  platform.removeDirectory(directory);
}

// A directory of the stand-in's own beside what it works on (the unpacking's scratch
// directory, the packer's copy of the archive), removed with whatever is left in it.
class WorkDirectory {
 public:
  WorkDirectory(Platform& platform, std::string parent, const char* name)
      : platform_(platform), parent_(std::move(parent)), path_(joinDosPath(parent_, name)) {}
  ~WorkDirectory() {
    if (made_) clearDirectory(platform_, path_);
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  bool make(std::string& error) {
    if (!platform_.makeDirectory(path_)) {
      const IoError why = platform_.lastError();
      if (why == IoError::NotFound || why == IoError::NotADirectory) {
        error = "cannot find directory " + inQuotes(parent_);
        return false;
      }
      clearDirectory(platform_, path_);  // left by an interrupted run
      if (!platform_.makeDirectory(path_)) {
        error = "cannot make directory " + inQuotes(path_) + ": " +
                describeIoError(platform_.lastError());
        return false;
      }
    }
    made_ = true;
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  Platform& platform_;
  std::string parent_;
  std::string path_;
  bool made_ = false;
};

enum class ArchiveState { Missing, Empty, Present, Unreadable };

ArchiveState archiveState(Platform& platform, const std::string& archive) {
  std::unique_ptr<File> file = platform.open(archive, OpenMode::Read, ShareMode::DenyNone);
  if (!file) {
    return platform.lastError() == IoError::NotFound ? ArchiveState::Missing
                                                     : ArchiveState::Unreadable;
  }
  char byte = 0;
  const int64_t got = file->read(&byte, 1);
  if (got < 0) return ArchiveState::Unreadable;
  return got == 0 ? ArchiveState::Empty : ArchiveState::Present;
}

// The archive's bytes into the replacement's temporary, which is then closed for the
// archivers to work on by name.
bool copyArchive(Platform& platform, ReplacementFile& replacement, std::string& error) {
  const std::string& archive = replacement.targetPath();
  const std::string& copy = replacement.temporaryPath();
  std::unique_ptr<File> source = platform.open(archive, OpenMode::Read, ShareMode::DenyNone);
  if (!source) {
    error = "cannot open " + inQuotes(archive) + ": " + describeIoError(platform.lastError());
    return false;
  }
  if (!replacement.create()) {
    error = "cannot create " + inQuotes(copy) + ": " + describeIoError(replacement.lastError());
    return false;
  }
  if (!copyBytes(*source, archive, replacement.file(), copy, error)) return false;
  if (!replacement.close()) {
    error = "cannot write " + inQuotes(copy) + ": " + describeIoError(replacement.lastError());
    return false;
  }
  return true;
}

std::string hostBaseName(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

std::vector<std::string> selectMembers(const std::vector<std::string>& members,
                                       const std::vector<std::string>& patterns) {
  std::vector<std::string> names;
  for (const std::string& member : members) {
    if (!isValid83Name(member)) continue;
    const bool wanted = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
      return matchesDosPattern(p, member);
    });
    if (wanted && std::find(names.begin(), names.end(), member) == names.end()) {
      names.push_back(member);
    }
  }
  return names;
}

bool unpackArchive(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
                   std::string& error) {
  // Checked here: for a missing archive the tools would go looking for other names.
  if (!fileExists(platform, command.archive)) {
    error = "cannot open archive " + inQuotes(command.archive) + ": " +
            describeIoError(platform.lastError());
    return false;
  }
  Archiver archiver(platform, programs, formatOf(command.program));
  std::vector<std::string> members;
  if (!archiver.listMembers(command.archive, members, error)) return false;
  std::vector<std::string> names = selectMembers(members, command.patterns);
  std::vector<std::string> links;
  if (!archiver.listLinks(command.archive, names, links, error)) return false;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& name) {
                               return std::find(links.begin(), links.end(), name) != links.end();
                             }),
              names.end());

  WorkDirectory scratch(platform, command.directory, kScratchName);
  if (!scratch.make(error)) return false;
  if (names.empty()) return true;
  if (!archiver.extractMembers(command.archive, names, scratch.path(), error)) return false;
  for (const std::string& name : names) {
    if (!fileExists(platform, joinDosPath(scratch.path(), name))) {
      error = "cannot extract " + inQuotes(name) + " from " + inQuotes(command.archive);
      return false;
    }
  }
  for (const std::string& name : names) {
    const std::string target = joinDosPath(command.directory, name);
    if (!platform.rename(joinDosPath(scratch.path(), name), target)) {
      error = "cannot write " + inQuotes(target) + ": " + describeIoError(platform.lastError());
      return false;
    }
  }
  return true;
}

bool packFiles(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
               std::string& error) {
  const std::optional<std::string> archiveHost = platform.hostPath(command.archive);
  if (!archiveHost) {
    error = "cannot find the directory of archive " + inQuotes(command.archive);
    return false;
  }

  struct PackFile {
    std::string dosPath;
    std::string hostName;
  };
  std::vector<PackFile> files;
  for (const std::string& spec : command.patterns) {
    std::vector<DirEntry> found;
    if (!platform.findFiles(spec, found) && platform.lastError() != IoError::NotFound) {
      error = "cannot search " + inQuotes(spec) + ": " + describeIoError(platform.lastError());
      return false;
    }
    for (const DirEntry& entry : found) {
      std::string dosPath = joinDosPath(dosDirectoryPart(spec), entry.name);
      const std::optional<std::string> host = platform.hostPath(dosPath);
      if (!host || *host == *archiveHost) continue;
      std::string hostName = hostBaseName(*host);
      const bool taken = std::any_of(files.begin(), files.end(), [&](const PackFile& f) {
        return equalsIgnoreAsciiCase(f.hostName, hostName);
      });
      if (!taken) files.push_back({std::move(dosPath), std::move(hostName)});
    }
  }
  if (files.empty()) return true;

  const ArchiveFormat format = formatOf(command.program);
  const ArchiveState state = archiveState(platform, command.archive);
  if (state == ArchiveState::Unreadable) {
    error = "cannot open archive " + inQuotes(command.archive) + ": " +
            describeIoError(platform.lastError());
    return false;
  }
  // The packer's copy of the archive; it takes the archive's place only when complete.
  WorkDirectory work(platform, dosDirectoryPart(command.archive), kWorkDirectoryName);
  if (!work.make(error)) return false;
  const std::string workCopy =
      joinDosPath(work.path(), format == ArchiveFormat::Zip ? kZipWorkName : kArcWorkName);
  Archiver archiver(platform, programs, format);
  archiver.nameArchiveAs(command.archive);
  ReplacementFile replacement(platform, command.archive, workCopy);
  if (state == ArchiveState::Present) {
    if (!copyArchive(platform, replacement, error)) return false;
    std::vector<std::string> members;
    if (!archiver.listMembers(workCopy, members, error)) return false;
    std::vector<std::string> otherSpellings;
    for (const std::string& member : members) {
      const bool clash = std::any_of(files.begin(), files.end(), [&](const PackFile& f) {
        return member != f.hostName && equalsIgnoreAsciiCase(member, f.hostName);
      });
      if (clash) otherSpellings.push_back(member);
    }
    if (!archiver.deleteMembers(workCopy, otherSpellings, error)) return false;
  }
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const PackFile& file : files) paths.push_back(file.dosPath);
  if (!archiver.addFiles(workCopy, paths, error)) return false;
  // arc writes its archives readable by their owner alone; a bag must stay readable by the
  // mailer that sends it, whoever that runs as.
  if (!platform.setNewFileAccess(workCopy)) {
    error = "cannot set the access of " + inQuotes(workCopy) + ": " +
            describeIoError(platform.lastError());
    return false;
  }
  if (!replacement.commit()) {
    error = "cannot replace archive " + inQuotes(command.archive) + ": " +
            describeIoError(replacement.lastError());
    return false;
  }

  if (!command.move) return true;
  bool deleted = true;
  for (const PackFile& file : files) {
    if (!platform.remove(file.dosPath) && deleted) {
      error =
          "cannot delete " + inQuotes(file.dosPath) + ": " + describeIoError(platform.lastError());
      deleted = false;
    }
  }
  return deleted;
}

int runPackerTool(Platform& platform, ProgramRunner& programs, std::string_view programPath,
                  const std::vector<std::string>& args) {
  const std::optional<PackerProgram> program = programFromPath(programPath);
  if (!program) {
    platform.writeStderr("cannot tell which packer to be from the name \"" +
                         std::string(programPath) +
                         "\" (call it PKUNZIP.EXE, PKXARC.EXE, PKZIP.EXE or PKARC.EXE)\n");
    return 2;
  }
  PackerCommand command;
  std::string error;
  if (!parsePackerCommand(*program, args, command, error)) {
    platform.writeStderr(std::string(programName(*program)) + ": " + error + "\n");
    return 2;
  }
  const bool done = isUnpacker(*program) ? unpackArchive(platform, programs, command, error)
                                         : packFiles(platform, programs, command, error);
  if (!done) {
    platform.writeStderr(std::string(programName(*program)) + ": " + error + "\n");
    return 1;
  }
  platform.flushStdout();
  return 0;
}

}  // namespace zem
