#include "packers/packer_jobs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "archive/member_checksum.h"
#include "common/text.h"
#include "io/replacement_file.h"
#include "packers/archive_format.h"
#include "packers/archiver.h"
#include "platform/dos_rules.h"

namespace zem {

namespace {

// Inside the target directory, so that moving a member out of it is a rename on one file
// system. Not an 8.3 name: no DOS search lists it, and no packer takes it.
constexpr const char* kScratchName = ".pkunpack";
// The members to extract, copied out of the archive into the scratch directory under
// names of the unpacker's own (see extractedName), so that whatever the archiver would make
// of a stored name (a DOS code page translated, a path) is of no account.
constexpr const char* kZipSelectionName = "pk+bag.zip";
constexpr const char* kArcSelectionName = "pk+bag.arc";
// The packer's copy of the archive, in a work directory beside it, where the archivers also
// put their own temporaries (zip writes its new archive beside the one it updates), so that
// what a killed packer leaves is found and removed by the next one. With an extension, as
// both tools add one to a name without; short, as arc cuts a name to 8.3; with a "+", so
// that no DOS search lists it and no packer of an enclosing bag takes it.
constexpr const char* kWorkDirectoryName = "pk+work";
constexpr const char* kZipWorkName = "pk+work.zip";
constexpr const char* kArcWorkName = "pk+work.arc";
// The names handed to zip, one per line.
constexpr const char* kListName = "pk+list";
// How many times packing starts again from an archive that another program replaced or
// changed meanwhile, before it gives up and leaves everything as it is.
constexpr int kPackAttempts = 8;

// Read through when an extracted file is checked.
constexpr size_t kCheckBufferSize = 64 * 1024;
// Room that a file system keeps for itself or rounds away (its blocks, its records): a file
// left short on a disk with no more free than this beyond what the file lacks ran out of it.
constexpr uint64_t kRoomMargin = 64 * 1024;

// A directory of the stand-in's own beside what it works on (the unpacking's scratch
// directory, the packer's copy of the archive), removed with whatever is left in it. Its
// name is the stand-in's alone, so whatever has it when the job begins (what a killed job
// left, or a link or file planted there) is removed first, as itself: a link is never
// followed, emptied or entered, and nothing it points to is touched.
class WorkDirectory {
 public:
  WorkDirectory(FileSystem& files, std::string parent, const char* name)
      : files_(files), parent_(std::move(parent)), path_(joinDosPath(parent_, name)) {}
  ~WorkDirectory() {
    if (made_) files_.removeTree(path_);
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  bool make(std::string& error) {
    if (!files_.removeTree(path_) && files_.lastError() != IoError::NotFound) {
      const IoError why = files_.lastError();
      error = why == IoError::NotADirectory
                  ? "cannot find directory " + inQuotes(parent_)
                  : "cannot remove " + inQuotes(path_) + ": " + describeIoError(why);
      return false;
    }
    if (!files_.makeDirectory(path_)) {
      const IoError why = files_.lastError();
      error = why == IoError::NotFound || why == IoError::NotADirectory
                  ? "cannot find directory " + inQuotes(parent_)
                  : "cannot make directory " + inQuotes(path_) + ": " + describeIoError(why);
      return false;
    }
    made_ = true;
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  FileSystem& files_;
  std::string parent_;
  std::string path_;
  bool made_ = false;
};

std::string hostBaseName(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

enum class ArchiveState { Missing, Empty, Present };

// Files are moved only into an archive that is there and holds something. One that another
// program took away meanwhile (a mailer that sent it) or emptied is not made anew: the
// files, sent once with it, would go out a second time.
bool archiveToMoveInto(ArchiveState state, const std::string& archive, std::string& error) {
  switch (state) {
    case ArchiveState::Present:
      return true;
    case ArchiveState::Missing:
      error = "archive " + inQuotes(archive) + " is gone: another program took it; nothing packed";
      return false;
    case ArchiveState::Empty:
      break;
  }
  error = "archive " + inQuotes(archive) + " is empty: another program emptied it; nothing packed";
  return false;
}

// The archive as the packer found it: open, so that everything read comes from this one
// file, and what tells it from any later state of the archive.
struct ArchiveSnapshot {
  ArchiveState state = ArchiveState::Missing;
  std::unique_ptr<File> file;
  std::optional<FileIdentity> identity;  // nullopt when missing

  // Whether the open file is still as it was when the snapshot was taken.
  bool unchanged() {
    if (!file) return true;
    const std::optional<FileIdentity> now = file->identity();
    return now && now == identity;
  }
};

bool takeSnapshot(FileSystem& files, const std::string& archive, ArchiveSnapshot& snapshot,
                  std::string& error) {
  snapshot = ArchiveSnapshot{};
  snapshot.file = files.open(archive, OpenMode::Read, ShareMode::DenyNone);
  if (!snapshot.file) {
    if (files.lastError() == IoError::NotFound) return true;
    error = "cannot open archive " + inQuotes(archive) + ": " + describeIoError(files.lastError());
    return false;
  }
  snapshot.identity = snapshot.file->identity();
  if (!snapshot.identity) {
    error = "cannot open archive " + inQuotes(archive) + ": " +
            describeIoError(snapshot.file->lastError());
    return false;
  }
  snapshot.state = snapshot.identity->size == 0 ? ArchiveState::Empty : ArchiveState::Present;
  return true;
}

// The name under which the k-th chosen member is extracted: eight digits, a valid DOS name
// that no code page changes.
std::string extractedName(size_t k) {
  std::string digits = std::to_string(k + 1);
  return std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

constexpr size_t kMostExtractedMembers = 99999999;

// The n-th new archive of the ARC packer: short, as arc cuts an archive's name to 8.3.
constexpr size_t kMostArcBatches = 99999;
std::string batchArchiveName(size_t n) {
  return "pk+" + extractedName(n).substr(3) + ".arc";
}

struct PackFile {
  std::string directory;  // DOS directory part of the pattern that found it
  std::string name;       // its DOS name, as the search reported it
  std::string hostName;   // its name on the host, as the archiver will store it
  std::string dosPath() const { return joinDosPath(directory, name); }
};

enum class PackOutcome { Packed, ArchiveChanged, Failed };

// What a job says when an interrupt stopped it before it changed anything.
std::string packInterrupted(const std::string& archive) {
  return "interrupted; " + inQuotes(archive) + " is left as it was";
}
std::string unpackInterrupted(const std::string& archive) {
  return "interrupted; nothing was taken out of " + inQuotes(archive);
}

// One try at packing the files into the archive as it is now.
class PackJob {
 public:
  PackJob(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
          const std::vector<PackFile>& files, const std::string& workDirectory)
      : platform_(platform),
        command_(command),
        files_(files),
        format_(formatOf(command.program)),
        work_(workDirectory),
        archiver_(platform, programs, format_, workDirectory) {
    archiver_.nameArchiveAs(command.archive);
    for (const PackFile& file : files) keys_.emplace(toAsciiUpper(file.hostName), &file);
  }

  // ARC: the files packed once into new archives of their own, whatever the attempts.
  bool prepare(std::string& error);
  bool packBatch(const std::string& directory, const std::vector<std::string>& names,
                 std::string& error);
  PackOutcome attempt(std::string& error);

 private:
  PackOutcome attemptZip(ArchiveSnapshot& snapshot, std::string& error);
  PackOutcome attemptArc(ArchiveSnapshot& snapshot, std::string& error);
  PackOutcome replaceArchive(ReplacementFile& replacement, const ArchiveSnapshot& snapshot,
                             std::string& error);

  Platform& platform_;
  const PackerCommand& command_;
  const std::vector<PackFile>& files_;
  ArchiveFormat format_;
  std::string work_;
  Archiver archiver_;
  std::unordered_map<std::string, const PackFile*> keys_;  // by upper-case host name

  struct Packed {
    std::unique_ptr<File> file;
    StoredArchive contents;
  };
  std::vector<Packed> packed_;  // ARC
  bool linksWork_ = true;
};

bool PackJob::prepare(std::string& error) {
  if (format_ != ArchiveFormat::Arc) return true;
  std::map<std::string, std::vector<std::string>> byDirectory;
  for (const PackFile& file : files_) byDirectory[file.directory].push_back(file.hostName);
  for (const auto& [directory, names] : byDirectory) {
    for (size_t first = 0; first < names.size(); first += Archiver::kArcFilesPerCall) {
      const size_t count = std::min(Archiver::kArcFilesPerCall, names.size() - first);
      const std::vector<std::string> batch(
          names.begin() + static_cast<std::ptrdiff_t>(first),
          names.begin() + static_cast<std::ptrdiff_t>(first + count));
      if (!packBatch(directory, batch, error)) return false;
    }
  }
  return true;
}

bool PackJob::packBatch(const std::string& directory, const std::vector<std::string>& names,
                        std::string& error) {
  const size_t n = packed_.size();
  if (n >= kMostArcBatches) {
    error = "cannot add files to " + inQuotes(command_.archive) + ": too many files";
    return false;
  }
  const std::string name = batchArchiveName(n);
  // arc looks through the whole directory for each name it is given: it runs in a
  // directory of the batch's own, holding second names of its files, where the file
  // system allows them, and beside the files (at a cost that grows with their number)
  // where it does not.
  std::string runIn = directory;
  if (linksWork_) {
    const std::string batchDirectory = joinDosPath(work_, name.substr(0, name.find('.')));
    if (!platform_.makeDirectory(batchDirectory)) {
      error = "cannot make directory " + inQuotes(batchDirectory) + ": " +
              describeIoError(platform_.lastError());
      return false;
    }
    bool linked = true;
    for (size_t i = 0; i < names.size() && linked; ++i) {
      linked = platform_.linkFile(joinDosPath(directory, names[i]),
                                  joinDosPath(batchDirectory, names[i]));
    }
    if (linked) {
      runIn = batchDirectory;
    } else {
      linksWork_ = false;
      platform_.removeTree(batchDirectory);
    }
  }
  if (platform_.pendingInterrupt() != 0) {
    error = packInterrupted(command_.archive);
    return false;
  }
  if (!archiver_.packNew(runIn, runIn != directory, name, names, error)) return false;
  const std::string archive = joinDosPath(work_, name);
  if (runIn == directory && !platform_.rename(joinDosPath(directory, name), archive)) {
    error = "cannot move " + inQuotes(joinDosPath(directory, name)) + ": " +
            describeIoError(platform_.lastError());
    platform_.remove(joinDosPath(directory, name));
    return false;
  }
  Packed packed;
  packed.file = platform_.open(joinDosPath(runIn == directory ? work_ : runIn, name),
                               OpenMode::Read, ShareMode::DenyNone);
  if (!packed.file) {
    error = "cannot add files to " + inQuotes(command_.archive) + ": arc made no archive";
    return false;
  }
  if (!readStoredArchive(format_, *packed.file, packed.contents, error)) {
    error = "cannot add files to " + inQuotes(command_.archive) + ": arc made " + error;
    return false;
  }
  if (packed.contents.members.size() != names.size()) {
    error = "cannot add files to " + inQuotes(command_.archive) + ": arc did not take every file";
    return false;
  }
  packed_.push_back(std::move(packed));
  return true;
}

PackOutcome PackJob::attempt(std::string& error) {
  if (platform_.pendingInterrupt() != 0) {
    error = packInterrupted(command_.archive);
    return PackOutcome::Failed;
  }
  ArchiveSnapshot snapshot;
  if (!takeSnapshot(platform_, command_.archive, snapshot, error)) return PackOutcome::Failed;
  if (command_.move && !archiveToMoveInto(snapshot.state, command_.archive, error)) {
    return PackOutcome::Failed;
  }
  return format_ == ArchiveFormat::Zip ? attemptZip(snapshot, error) : attemptArc(snapshot, error);
}

PackOutcome PackJob::attemptZip(ArchiveSnapshot& snapshot, std::string& error) {
  const std::string copy = joinDosPath(work_, kZipWorkName);
  const std::string list = joinDosPath(work_, kListName);
  ReplacementFile replacement(platform_, command_.archive, copy);
  if (snapshot.state == ArchiveState::Present) {
    if (!replacement.create()) {
      error = "cannot create " + inQuotes(copy) + ": " + describeIoError(replacement.lastError());
      return PackOutcome::Failed;
    }
    if (!copyBytes(*snapshot.file, command_.archive, replacement.file(), copy, error)) {
      return PackOutcome::Failed;
    }
    if (!replacement.close()) {
      error = "cannot write " + inQuotes(copy) + ": " + describeIoError(replacement.lastError());
      return PackOutcome::Failed;
    }
    if (!snapshot.unchanged()) return PackOutcome::ArchiveChanged;
    std::vector<std::string> members;
    if (!archiver_.listMembers(copy, members, error)) return PackOutcome::Failed;
    // DOS names know no case: a member that is one of the files under another spelling
    // goes, so that the file does not come in beside it.
    std::vector<std::string> otherSpellings;
    for (const std::string& member : members) {
      const auto found = keys_.find(toAsciiUpper(member));
      if (found != keys_.end() && found->second->hostName != member) {
        otherSpellings.push_back(member);
      }
    }
    if (!archiver_.deleteMembers(copy, otherSpellings, list, error)) return PackOutcome::Failed;
  } else if (!platform_.remove(copy) && platform_.lastError() != IoError::NotFound) {
    // zip makes the archive itself here, and would update one that is in the way.
    error = "cannot remove " + inQuotes(copy) + ": " + describeIoError(platform_.lastError());
    return PackOutcome::Failed;
  }
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const PackFile& file : files_) paths.push_back(file.dosPath());
  if (!archiver_.addFiles(copy, paths, list, error)) return PackOutcome::Failed;
  if (!platform_.setNewFileAccess(copy)) {
    error = "cannot set the access of " + inQuotes(copy) + ": " +
            describeIoError(platform_.lastError());
    return PackOutcome::Failed;
  }
  return replaceArchive(replacement, snapshot, error);
}

PackOutcome PackJob::attemptArc(ArchiveSnapshot& snapshot, std::string& error) {
  StoredArchive old;
  if (snapshot.state == ArchiveState::Present &&
      !readStoredArchive(format_, *snapshot.file, old, error)) {
    error = "cannot read archive " + inQuotes(command_.archive) + ": " + error;
    return PackOutcome::Failed;
  }
  std::unordered_set<std::string> replaced;
  for (const Packed& packed : packed_) {
    for (const ArchiveMember& member : packed.contents.members) {
      replaced.insert(toAsciiUpper(member.name));
    }
  }
  // Every name once: the members that the files replace (under any spelling, and every
  // copy of them) go, whatever order the archive has, and the archive comes out in name
  // order, as ARC's own writers keep it.
  std::vector<CopiedMember> members;
  for (const ArchiveMember& member : old.members) {
    if (replaced.count(toAsciiUpper(member.name)) == 0) {
      members.push_back({snapshot.file.get(), &member, member.name});
    }
  }
  for (Packed& packed : packed_) {
    for (const ArchiveMember& member : packed.contents.members) {
      members.push_back({packed.file.get(), &member, member.name});
    }
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const CopiedMember& a, const CopiedMember& b) { return a.name < b.name; });

  const std::string output = joinDosPath(work_, kArcWorkName);
  ReplacementFile replacement(platform_, command_.archive, output);
  if (!replacement.create()) {
    error = "cannot create " + inQuotes(output) + ": " + describeIoError(replacement.lastError());
    return PackOutcome::Failed;
  }
  std::string why;
  if (!writeStoredArchive(format_, members, old.tail, replacement.file(), why)) {
    error = "cannot write " + inQuotes(output) + ": " + why;
    return PackOutcome::Failed;
  }
  if (!replacement.close()) {
    error = "cannot write " + inQuotes(output) + ": " + describeIoError(replacement.lastError());
    return PackOutcome::Failed;
  }
  if (!snapshot.unchanged()) return PackOutcome::ArchiveChanged;
  return replaceArchive(replacement, snapshot, error);
}

PackOutcome PackJob::replaceArchive(ReplacementFile& replacement, const ArchiveSnapshot& snapshot,
                                    std::string& error) {
  // The last moment at which an interrupt leaves everything as it was.
  if (platform_.pendingInterrupt() != 0) {
    error = packInterrupted(command_.archive);
    return PackOutcome::Failed;
  }
  switch (replacement.commitIfUnchanged(snapshot.identity)) {
    case ReplaceOutcome::Replaced:
      return PackOutcome::Packed;
    case ReplaceOutcome::Changed:
      return PackOutcome::ArchiveChanged;
    case ReplaceOutcome::Failed:
      break;
  }
  error = "cannot replace archive " + inQuotes(command_.archive) + ": " +
          describeIoError(replacement.lastError());
  return PackOutcome::Failed;
}

}  // namespace

std::vector<size_t> selectMembers(const std::vector<std::string>& members,
                                  const std::vector<std::string>& patterns) {
  std::vector<size_t> chosen;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string& member = members[i];
    if (!isValid83Name(member)) continue;
    if (std::any_of(patterns.begin(), patterns.end(),
                    [&](const std::string& p) { return matchesDosPattern(p, member); })) {
      chosen.push_back(i);
    }
  }
  return chosen;
}

namespace {

// "2,345".
// What a file left `lacking` bytes short says of its disk: "; disk full" when the disk has
// no room left for them, "; disk full?" when the host cannot tell.
std::string roomHint(FileSystem& files, const std::string& directory, uint64_t lacking) {
  const std::optional<uint64_t> room = files.freeSpace(directory);
  if (!room) return "; disk full?";
  return *room < lacking + kRoomMargin ? "; disk full" : "";
}

// Whether the file that the archiver extracted at `path` holds the member's bytes, by the
// archive's own directory: its size and its checksum. An archiver can end well and still
// leave a member short or empty (arc that ran out of room), or other bytes in its place.
bool extractedWhole(FileSystem& files, ArchiveFormat format, const ArchiveMember& member,
                    const std::string& directory, const std::string& path,
                    const std::string& archive, std::string& error) {
  const std::string failed =
      "cannot extract " + inQuotes(member.name) + " from " + inQuotes(archive) + ": ";
  // Only a plain file: what moves into the target is what was checked here.
  std::unique_ptr<File> file =
      files.open(path, OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFileNoLink);
  if (!file) {
    const IoError why = files.lastError();
    error = why == IoError::NotFound
                ? failed + "not written" + roomHint(files, directory, member.unpackedSize)
                : failed + "cannot read what was written: " + describeIoError(why);
    return false;
  }
  MemberChecksum checksum(format == ArchiveFormat::Zip ? PackerKind::Zip : PackerKind::Arc);
  std::vector<char> buffer(kCheckBufferSize);
  uint64_t written = 0;
  for (;;) {
    const int64_t got = file->read(buffer.data(), buffer.size());
    if (got < 0) {
      error = failed + "cannot read what was written: " + describeIoError(file->lastError());
      return false;
    }
    if (got == 0) break;
    checksum.add(buffer.data(), static_cast<size_t>(got));
    written += static_cast<uint64_t>(got);
  }
  if (written != member.unpackedSize) {
    error = failed + withThousands(written) + (written == 1 ? " byte" : " bytes") + " written of " +
            withThousands(member.unpackedSize);
    if (written < member.unpackedSize) {
      error += roomHint(files, directory, member.unpackedSize - written);
    }
    return false;
  }
  if (checksum.value() != member.checksum) {
    const int digits = format == ArchiveFormat::Zip ? 8 : 4;
    char text[64];
    std::snprintf(text, sizeof text, "its %s is %0*X, the archive's %0*X", checksum.name(), digits,
                  checksum.value(), digits, member.checksum);
    error = failed + text;
    return false;
  }
  return true;
}

bool unpackMembers(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
                   std::string& error) {
  // Checked here: for a missing archive the tools would go looking for other names.
  std::unique_ptr<File> archive =
      platform.open(command.archive, OpenMode::Read, ShareMode::DenyNone);
  if (!archive) {
    error = "cannot open archive " + inQuotes(command.archive) + ": " +
            describeIoError(platform.lastError());
    return false;
  }
  const ArchiveFormat format = formatOf(command.program);
  StoredArchive contents;
  if (!readStoredArchive(format, *archive, contents, error)) {
    error = "cannot read archive " + inQuotes(command.archive) + ": " + error;
    return false;
  }
  std::vector<std::string> names;
  names.reserve(contents.members.size());
  for (const ArchiveMember& member : contents.members) names.push_back(member.name);
  std::vector<size_t> chosen = selectMembers(names, command.patterns);
  chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                              [&](size_t i) { return contents.members[i].link; }),
               chosen.end());
  for (const size_t i : chosen) {
    if (contents.members[i].encrypted) {
      error = inQuotes(names[i]) + " in " + inQuotes(command.archive) + " is encrypted";
      return false;
    }
  }
  // Two members that DOS takes for one file: one would silently overwrite the other.
  if (const auto clash = findDosNameClash(names, chosen)) {
    const std::string& first = names[clash->first];
    const std::string& second = names[clash->second];
    error = first == second ? inQuotes(first) + " is in " + inQuotes(command.archive) + " twice"
                            : inQuotes(first) + " and " + inQuotes(second) + " in " +
                                  inQuotes(command.archive) + " differ only in case";
    return false;
  }
  if (chosen.size() > kMostExtractedMembers) {
    error = "cannot extract from " + inQuotes(command.archive) + ": too many members";
    return false;
  }

  WorkDirectory scratch(platform, command.directory, kScratchName);
  if (!scratch.make(error)) return false;
  if (chosen.empty()) return true;
  const std::string selection = joinDosPath(
      scratch.path(), format == ArchiveFormat::Zip ? kZipSelectionName : kArcSelectionName);
  {
    std::vector<CopiedMember> copied;
    copied.reserve(chosen.size());
    for (size_t k = 0; k < chosen.size(); ++k) {
      copied.push_back({archive.get(), &contents.members[chosen[k]], extractedName(k)});
    }
    std::unique_ptr<File> file =
        platform.open(selection, OpenMode::CreateNew, ShareMode::DenyWrite);
    if (!file) {
      error = "cannot create " + inQuotes(selection) + ": " + describeIoError(platform.lastError());
      return false;
    }
    std::string why;
    const bool written = writeStoredArchive(format, copied, "", *file, why);
    const bool closed = file->close();
    if (!written) {
      error = "cannot extract from " + inQuotes(command.archive) + ": " + why;
      return false;
    }
    if (!closed) {
      error = "cannot write " + inQuotes(selection) + ": " + describeIoError(file->lastError());
      return false;
    }
  }
  Archiver archiver(platform, programs, format, scratch.path());
  archiver.nameArchiveAs(command.archive);
  if (platform.pendingInterrupt() != 0) {
    error = unpackInterrupted(command.archive);
    return false;
  }
  if (!archiver.extractAll(scratch.path(), selection, error)) return false;
  // What the archiver says is not taken on trust: each member is held against the
  // directory before any of them moves.
  for (size_t k = 0; k < chosen.size(); ++k) {
    if (!extractedWhole(platform, format, contents.members[chosen[k]], scratch.path(),
                        joinDosPath(scratch.path(), extractedName(k)), command.archive, error)) {
      return false;
    }
  }
  // Once the members begin to move out, they all do.
  if (platform.pendingInterrupt() != 0) {
    error = unpackInterrupted(command.archive);
    return false;
  }
  for (size_t k = 0; k < chosen.size(); ++k) {
    const std::string target = joinDosPath(command.directory, names[chosen[k]]);
    if (!platform.rename(joinDosPath(scratch.path(), extractedName(k)), target)) {
      error = "cannot write " + inQuotes(target) + ": " + describeIoError(platform.lastError());
      return false;
    }
  }
  return true;
}

// `replaced` tells whether the new archive took the old one's place.
bool packMembers(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
                 bool& replaced, std::string& error) {
  const std::optional<std::string> archiveHost = platform.hostPath(command.archive);
  if (!archiveHost) {
    error = "cannot find the directory of archive " + inQuotes(command.archive);
    return false;
  }

  std::vector<PackFile> files;
  std::unordered_set<std::string> taken;
  for (const std::string& pattern : command.patterns) {
    std::vector<DirEntry> found;
    if (!platform.findFiles(pattern, found) && platform.lastError() != IoError::NotFound) {
      error = "cannot search " + inQuotes(pattern) + ": " + describeIoError(platform.lastError());
      return false;
    }
    for (const DirEntry& entry : found) {
      PackFile file{dosDirectoryPart(pattern), entry.name, ""};
      const std::optional<std::string> host = platform.hostPath(file.dosPath());
      if (!host || *host == *archiveHost) continue;
      file.hostName = hostBaseName(*host);
      if (taken.insert(toAsciiUpper(file.hostName)).second) files.push_back(std::move(file));
    }
  }
  if (files.empty()) return true;
  if (command.move) {
    // At once, before ARC's files are packed on their own; every try looks again.
    ArchiveSnapshot now;
    if (!takeSnapshot(platform, command.archive, now, error)) return false;
    if (!archiveToMoveInto(now.state, command.archive, error)) return false;
  }

  // The packer's copy of the archive; it takes the archive's place only when complete,
  // and only if the archive is still the one it was made from.
  WorkDirectory work(platform, dosDirectoryPart(command.archive), kWorkDirectoryName);
  if (!work.make(error)) return false;
  PackJob job(platform, programs, command, files, work.path());
  if (!job.prepare(error)) return false;
  PackOutcome outcome = PackOutcome::ArchiveChanged;
  for (int attempt = 0; attempt < kPackAttempts && outcome == PackOutcome::ArchiveChanged;
       ++attempt) {
    outcome = job.attempt(error);
  }
  if (outcome == PackOutcome::Failed) return false;
  if (outcome == PackOutcome::ArchiveChanged) {
    error = "archive " + inQuotes(command.archive) + " kept changing while it was packed (" +
            std::to_string(kPackAttempts) + " tries); it is left as it is";
    return false;
  }

  replaced = true;
  if (!command.move) return true;
  bool deleted = true;
  for (const PackFile& file : files) {
    if (!platform.remove(file.dosPath()) && deleted) {
      error = "cannot delete " + inQuotes(file.dosPath()) + ": " +
              describeIoError(platform.lastError());
      deleted = false;
    }
  }
  return deleted;
}

}  // namespace

// An archiver that the same interrupt ended reports its own end; the interrupt is what
// happened.
bool unpackArchive(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
                   std::string& error) {
  if (unpackMembers(platform, programs, command, error)) return true;
  if (platform.pendingInterrupt() != 0) error = unpackInterrupted(command.archive);
  return false;
}

bool packFiles(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
               std::string& error) {
  bool replaced = false;
  if (packMembers(platform, programs, command, replaced, error)) return true;
  if (!replaced && platform.pendingInterrupt() != 0) error = packInterrupted(command.archive);
  return false;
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
