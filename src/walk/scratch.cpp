/*
 * Takes a file's state as its directory entry's stamp plus the identity of the opened file, and
 * tells by comparing such states whether something in "$" was touched. ScratchLedger shares one
 * map between its three steps: takeUnpacked fills it, takeHandled adds a second accepted state to
 * a name already there, and fitForPacking reads both, so they have to run in that order. The free
 * functions make, empty and remove "$" and turn the platform's last error into an IoError or one
 * line of text.
 */
#include "walk/scratch.h"

#include <memory>
#include <utility>

#include "common/text.h"
#include "output/format.h"
#include "platform/dos_rules.h"

namespace zem {

bool matchesUnpackedPatterns(std::string_view name) {
  for (const char* pattern : kUnpackedPatterns) {
    if (matchesDosPattern(pattern, name)) return true;
  }
  return false;
}

namespace {

// What an unpacker may write for a member: a file under its base name, of its size. Only
// those that match kUnpackedPatterns are asked for, but any other one is the bag's own too.
bool mayComeOut(const ArchiveMember& member) {
  return !member.link && isValid83Name(memberBaseName(member.name));
}

// The files of `directory` as the directory search lists them; false, `failure` set, when
// the search fails for another reason than finding nothing.
bool listFiles(FileSystem& files, const std::string& directory, std::vector<DirEntry>& listed,
               std::string& failure) {
  if (files.findFiles(joinDosPath(directory, "*.*"), listed)) return true;
  if (files.lastError() == IoError::NotFound) return true;
  failure =
      formatText("cannot search \"%s\": %s", directory.c_str(), describeIoError(files.lastError()));
  return false;
}

}  // namespace

IoError makeScratchDirectory(FileSystem& files) {
  if (files.makeDirectory(kScratchDirectory)) return IoError::None;
  if (files.lastError() != IoError::Exists) return files.lastError();
  // Only Exists leads to this second look; a failure for another reason has already been returned
  // as it came.
  const std::optional<EntryKind> kind = files.entryKind(kScratchDirectory);
  if (!kind) return files.lastError();
  return *kind == EntryKind::Link ? IoError::IsALink : IoError::None;
}

bool emptyScratchDirectory(FileSystem& files, std::string& failure) {
  if (files.clearDirectory(kScratchDirectory)) return true;
  failure = formatText("Error emptying directory \"%s\": %s", kScratchDirectory,
                       describeIoError(files.lastError()));
  return false;
}

bool dropScratchDirectory(FileSystem& files, std::string& failure) {
  // The removal is tried only once the clearing has succeeded, so the error put into the message
  // belongs to the step that failed.
  if (files.clearDirectory(kScratchDirectory) && files.removeDirectory(kScratchDirectory)) {
    return true;
  }
  failure = formatText("Error removing directory \"%s\": %s", kScratchDirectory,
                       describeIoError(files.lastError()));
  return false;
}

bool dropLeftoverScratch(FileSystem& files, std::string& failure) {
  // An empty optional compares unequal to Directory, so a "$" of which entryKind says nothing also
  // counts as nothing left over.
  if (files.entryKind(kScratchDirectory) != EntryKind::Directory) return true;
  return dropScratchDirectory(files, failure);
}

// The name itself serves as the search pattern, so it must hold no wildcard: with one, the first
// match would be returned.
std::optional<DirEntry> findEntry(FileSystem& files, std::string_view name) {
  std::vector<DirEntry> found;
  if (!files.findFiles(name, found) || found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<EntryStamp> stampOf(FileSystem& files, std::string_view name) {
  const std::optional<DirEntry> entry = findEntry(files, name);
  if (!entry) return std::nullopt;
  return entry->stamp();
}

// Not transitive: with equal stamps, a state without an identity equals two states whose
// identities differ from each other.
bool FileState::operator==(const FileState& other) const {
  if (stamp != other.stamp) return false;
  // A platform that cannot tell a file's identity leaves the directory entry to decide.
  return !identity || !other.identity || *identity == *other.identity;
}

std::optional<FileState> fileStateOf(FileSystem& files, const std::string& path, FileRule rule) {
  const std::optional<EntryStamp> stamp = stampOf(files, path);
  if (!stamp) return std::nullopt;
  return fileStateOf(files, path, *stamp, rule);
}

std::optional<FileState> fileStateOf(FileSystem& files, const std::string& path,
                                     const EntryStamp& stamp, FileRule rule) {
  // The file is opened only to ask for its identity and is closed again on return. The given stamp
  // is taken as it is, not looked up afresh.
  const std::unique_ptr<File> file = files.open(path, OpenMode::Read, ShareMode::DenyNone, rule);
  if (!file) return std::nullopt;
  return FileState{stamp, file->identity()};
}

bool isUnpackedMember(const ArchiveMember& member) {
  // Equal lengths mean that there is no directory part: "sub/Q1.001" has 10 characters and its
  // base name 6, so it is not taken.
  return mayComeOut(member) && memberBaseName(member.name).size() == member.name.size() &&
         matchesUnpackedPatterns(member.name);
}

// The ledger is complete only when this returns true; on false it holds at most the files checked
// before the one that failed.
bool ScratchLedger::takeUnpacked(FileSystem& files, const std::string& directory,
                                 const std::vector<ArchiveMember>& members, std::string& failure) {
  files_.clear();
  unpackedBytes_ = 0;
  // What may come out under each name, and what must. (Names that two members would share
  // never get this far: such a bag is not unpacked.)
  std::unordered_map<std::string, const ArchiveMember*> expected;
  std::vector<const ArchiveMember*> required;
  for (const ArchiveMember& member : members) {
    if (!mayComeOut(member)) continue;
    // The key is in upper case, while the look-up below uses the name as the search lists it, so
    // the two meet only for names listed in upper case.
    expected.emplace(toAsciiUpper(memberBaseName(member.name)), &member);
    if (isUnpackedMember(member)) required.push_back(&member);
  }

  std::vector<DirEntry> listed;
  if (!listFiles(files, directory, listed, failure)) return false;
  // Summed in a loop of its own, before the first check can return, so that unpackedBytes() counts
  // every listed file even when one is refused. It stays 0 when the listing fails.
  for (const DirEntry& entry : listed) unpackedBytes_ += entry.fileSize;
  for (const DirEntry& entry : listed) {
    const auto member = expected.find(entry.name);
    if (member == expected.end()) {
      failure = inQuotes(entry.name) + " came out, but the archive does not hold it";
      return false;
    }
    if (entry.fileSize != member->second->unpackedSize) {
      failure = formatText("%s came out %lu bytes long, not %llu", inQuotes(entry.name).c_str(),
                           static_cast<unsigned long>(entry.fileSize),
                           static_cast<unsigned long long>(member->second->unpackedSize));
      return false;
    }
    const std::string path = joinDosPath(directory, entry.name);
    const std::unique_ptr<File> file =
        files.open(path, OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFileNoLink);
    if (!file) {
      failure = inQuotes(entry.name) + " came out as " +
                (files.lastError() == IoError::IsALink
                     ? std::string("a symbolic link")
                     : std::string("something unreadable: ") + describeIoError(files.lastError()));
      return false;
    }
    // No handled state yet: until takeHandled gives one, only the state as unpacked is accepted at
    // the packing.
    files_[entry.name] = Kept{FileState{entry.stamp(), file->identity()}, std::nullopt};
  }
  // The loop above shows only that what is there belongs to the archive; this one finds the
  // members that are absent, also when the directory is empty.
  for (const ArchiveMember* member : required) {
    if (files_.count(toAsciiUpper(member->name)) == 0) {
      failure = inQuotes(member->name) + " did not come out";
      return false;
    }
  }
  return true;
}

// A name that did not come out of the archive is ignored. Without a stamp an earlier handled state
// is cleared, which leaves the unpacked state as the only one accepted.
void ScratchLedger::takeHandled(FileSystem& files, const std::string& name,
                                const std::optional<EntryStamp>& stamp) {
  const auto kept = files_.find(toAsciiUpper(name));
  if (kept == files_.end()) return;
  // The caller's stamp is used instead of a new search, so a change to the directory entry after
  // the handling shows as a difference in fitForPacking.
  kept->second.handled = stamp ? fileStateOf(files, name, *stamp) : std::nullopt;
}

bool ScratchLedger::fitForPacking(FileSystem& files, const std::string& directory,
                                  std::string& failure) const {
  std::vector<DirEntry> listed;
  if (!listFiles(files, directory, listed, failure)) return false;
  // Only files still present are checked; one that has gone since the unpacking is not listed and
  // does not fail the test.
  for (const DirEntry& entry : listed) {
    const auto kept = files_.find(entry.name);
    if (kept == files_.end()) {
      failure = inQuotes(entry.name) + " appeared in " + inQuotes(directory) + " meanwhile";
      return false;
    }
    const std::optional<FileState> now = fileStateOf(files, joinDosPath(directory, entry.name));
    // The unpacked state stays acceptable after a handling too. A file that cannot be opened as a
    // regular file has no state now, matches neither, and is told as changed.
    const bool asUnpacked = now && *now == kept->second.unpacked;
    const bool asHandled = now && kept->second.handled && *now == *kept->second.handled;
    if (!asUnpacked && !asHandled) {
      failure = inQuotes(entry.name) + " changed after it was " +
                (kept->second.handled ? "handled" : "unpacked");
      return false;
    }
  }
  return true;
}

}  // namespace zem
