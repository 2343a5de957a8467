#include "walk/gbag.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/archive_directory.h"
#include "common/text.h"
#include "output/format.h"
#include "platform/dos_rules.h"
#include "platform/program_end.h"
#include "qbag/cycle.h"
#include "route/address.h"

namespace zem {

namespace {

constexpr char kScratchDirectory[] = "$";
constexpr char kScratchFiles[] = "$\\*.*";

// Appends the name's characters at the 0-based positions [first, first + 3); false when the
// name ends before the last of them.
bool appendPositions(std::string_view name, size_t first, std::string& text) {
  for (size_t i = first; i < first + 3; ++i) {
    if (i >= name.size()) return false;
    text.push_back(name[i]);
  }
  return true;
}

// "$" made, or what is there already. A symbolic link named "$" is never followed: it
// could lead anywhere. (Anything else but a directory fails to be emptied, and is never
// entered.) None, or why "$" cannot be had.
IoError makeScratchDirectory(Platform& platform) {
  if (platform.makeDirectory(kScratchDirectory)) return IoError::None;
  if (platform.lastError() != IoError::Exists) return platform.lastError();
  const std::optional<EntryKind> kind = platform.entryKind(kScratchDirectory);
  if (!kind) return platform.lastError();
  return *kind == EntryKind::Link ? IoError::IsALink : IoError::None;
}

// Empties "$" of whatever an interrupted handling left there: the bags of another G bag, a
// temporary of the cycle or of a packer, the "$" of an inner G bag. Everything in it is a
// copy (a packer deletes nothing before the bag holds it), and anything left would either
// go into this bag or keep "$" from being removed. False when something stays.
bool emptyScratchDirectory(Platform& platform, std::string& failure) {
  if (platform.clearDirectory(kScratchDirectory)) return true;
  failure = formatText("Error emptying directory \"%s\": %s", kScratchDirectory,
                       describeIoError(platform.lastError()));
  return false;
}

// The rewrite cycle's temporaries, should a failed removal have left one in "$": the packer
// would take it into the bag. False when one stays.
bool removeCycleTemporaries(Platform& platform, std::string& failure) {
  for (const char* name : {kCycleInputName, kCycleOutputName}) {
    const std::string path = joinDosPath(kScratchDirectory, name);
    std::vector<DirEntry> found;
    if (!platform.findFiles(path, found)) {
      if (platform.lastError() == IoError::NotFound) continue;
    } else if (platform.remove(path)) {
      continue;
    }
    failure = formatText("Error removing \"%s\": %s", path.c_str(),
                         describeIoError(platform.lastError()));
    return false;
  }
  return true;
}

// Whether "$" still holds an ordinary file: what the packer should have moved into the bag.
bool scratchHoldsFiles(Platform& platform) {
  std::vector<DirEntry> left;
  return platform.findFiles(kScratchFiles, left) || platform.lastError() != IoError::NotFound;
}

void showFailure(WalkContext& walk, uint16_t level, const std::string& failure) {
  const int indent = indentForLevel(level + 1);
  walk.output.emitLine(formatText("%*s%s\n", indent, "", failure.c_str()));
}

// Runs one packer with standard output discarded. The program could not be started when
// `result.started` is false; the failure is then shown.
ProgramResult runSilenced(WalkContext& walk, uint16_t level, const char* program,
                          const std::vector<std::string>& args) {
  walk.platform.silenceStdout();
  const ProgramResult result = walk.programs.runProgram(program, args);
  walk.platform.restoreStdout();
  if (!result.started) showFailure(walk, level, formatText("Error executing %s", program));
  return result;
}

// Leaves the G bag exactly as it was: whatever came out of it into "$", and everything done
// there, is thrown away, and the records of the bags inside keep what they held. For a bag
// whose handling is given up once the unpacker has run.
BagHandling abandonGBag(WalkContext& walk, uint16_t level, size_t pendingMark) {
  Platform& platform = walk.platform;
  walk.pendingEntries.resize(pendingMark);
  if (!platform.clearDirectory(kScratchDirectory) || !platform.removeDirectory(kScratchDirectory)) {
    showFailure(walk, level,
                formatText("Error removing directory \"%s\": %s", kScratchDirectory,
                           describeIoError(platform.lastError())));
  }
  return BagHandling::Abandoned;
}

// The members of a bag by name (upper case, as DOS names compare) with their unpacked
// sizes, as the archive's own directory gives them.
using MemberSizes = std::map<std::string, uint64_t>;

MemberSizes sizesOf(const std::vector<ArchiveMember>& members) {
  MemberSizes sizes;
  for (const ArchiveMember& member : members)
    sizes[toAsciiUpper(member.name)] = member.unpackedSize;
  return sizes;
}

// nullopt when the directory cannot be read.
std::optional<MemberSizes> memberSizesOf(Platform& platform, const std::string& bagName,
                                         PackerKind kind) {
  const ArchiveDirectory directory =
      readArchiveDirectory(platform, bagName, kind, std::numeric_limits<size_t>::max());
  if (directory.status != ArchiveDirectoryStatus::Read) return std::nullopt;
  return sizesOf(directory.members);
}

// What the bag must hold after the packing, if no other program touched it: what it held
// before, with every file of "$" put in by its name.
std::optional<MemberSizes> expectedAfterPacking(Platform& platform, const MemberSizes& before) {
  MemberSizes expected = before;
  std::vector<DirEntry> files;
  if (!platform.findFiles(kScratchFiles, files) && platform.lastError() != IoError::NotFound) {
    return std::nullopt;
  }
  for (const DirEntry& file : files) expected[toAsciiUpper(file.name)] = file.fileSize;
  return expected;
}

bool sameEntry(const DirEntry& a, const DirEntry& b) {
  return a.fileTime == b.fileTime && a.fileDate == b.fileDate && a.fileSize == b.fileSize;
}

// The bag's directory entry; nullopt when it is not found.
std::optional<DirEntry> entryOf(Platform& platform, const std::string& bagName) {
  std::vector<DirEntry> found;
  if (!platform.findFiles(bagName, found) || found.empty()) return std::nullopt;
  return found.front();
}

// What the packing left of the bag, for its record.
enum class Packed {
  AsLeft,            // the bag holds what this run packed and nothing another program put in
  ChangedByAnother,  // the bag is not as this run left it: its record must not match it
  Gone,
};

// The bag as the packing left it: its entry taken first, then the archive's directory read
// and found to hold no member but those expected, each of its expected size, then the entry
// taken again and found the same. A bag that another program changed after it was listed
// (a Q bag added by the mailer, say) is ChangedByAnother, so that the next run takes it for
// changed. What a writer does after the entry is taken changes the entry, which the next
// run sees.
Packed checkPacked(Platform& platform, const std::string& bagName, PackerKind kind,
                   const std::optional<MemberSizes>& expected, DirEntry& entry) {
  const std::optional<DirEntry> first = entryOf(platform, bagName);
  if (!first) return Packed::Gone;
  entry = *first;
  if (!expected) return Packed::ChangedByAnother;
  const std::optional<MemberSizes> after = memberSizesOf(platform, bagName, kind);
  if (!after) return Packed::ChangedByAnother;
  for (const auto& [name, size] : *after) {
    const auto known = expected->find(name);
    if (known == expected->end() || known->second != size) return Packed::ChangedByAnother;
  }
  const std::optional<DirEntry> again = entryOf(platform, bagName);
  if (!again || !sameEntry(entry, *again)) return Packed::ChangedByAnother;
  return Packed::AsLeft;
}

// The first two members that would land on the same DOS name when unpacked: names the
// unpacker takes ("G0*.*", "Q*.*") that differ only in letter case, or are the same. Empty
// when there are none.
std::string sameDosName(const std::vector<ArchiveMember>& members) {
  std::unordered_map<std::string, const ArchiveMember*> taken;
  for (const ArchiveMember& member : members) {
    const std::string_view name = memberBaseName(member.name);
    if (!matchesDosPattern("G0*.*", name) && !matchesDosPattern("Q*.*", name)) continue;
    const auto [slot, fresh] = taken.emplace(toAsciiUpper(name), &member);
    if (fresh) continue;
    const std::string_view other = memberBaseName(slot->second->name);
    if (other == name)
      return formatText("\"%.*s\" is in it twice", static_cast<int>(name.size()), name.data());
    return formatText("\"%.*s\" and \"%.*s\" differ only in case", static_cast<int>(other.size()),
                      other.data(), static_cast<int>(name.size()), name.data());
  }
  return {};
}

enum class Contents {
  WithinLimits,  // to be unpacked; the budget holds what it takes
  Refused,       // past a limit: the G bag of the outbound directory is given up
  LeftAsItIs,    // this bag cannot be unpacked whole on DOS: it stays as it is, for good
  Unreadable,    // its directory cannot be read now: left for the next run
};

// Whether the bag's contents fit what is left of the limits, by the archive's own
// directory, read before anything is unpacked; what does not is said. Within the limits,
// `declaredBytes` receives the unpacked sizes the directory gives and `held` the members
// the bag holds.
Contents checkContents(WalkContext& walk, uint16_t level, const std::string& bagName,
                       PackerKind kind, uint64_t& declaredBytes, MemberSizes& held) {
  const auto refuse = [&](const std::string& name, const std::string& reason) {
    showFailure(walk, level, formatText("Not unpacking \"%s\": %s", name.c_str(), reason.c_str()));
  };
  const GBagLimits& limits = walk.limits;
  GBagBudget& budget = walk.budget;
  if (level >= limits.maxNesting) {
    refuse(budget.outerBag, describeGBagLimit(limits, GBagLimit::Nesting));
    return Contents::Refused;
  }
  const ArchiveDirectory directory =
      readArchiveDirectory(walk.platform, bagName, kind, static_cast<size_t>(budget.bagsLeft));
  switch (directory.status) {
    case ArchiveDirectoryStatus::Read:
      break;
    case ArchiveDirectoryStatus::TooManyMembers:
      refuse(budget.outerBag, describeGBagLimit(limits, GBagLimit::Bags));
      return Contents::Refused;
    case ArchiveDirectoryStatus::Unreadable:
    case ArchiveDirectoryStatus::Damaged:
      showFailure(
          walk, level,
          formatText("Error reading \"%s\": %s", bagName.c_str(), directory.problem.c_str()));
      return Contents::Unreadable;
  }
  uint64_t bytes = 0;
  for (const ArchiveMember& member : directory.members) {
    bytes += std::min(member.unpackedSize, budget.bytesLeft + 1);
    if (bytes > budget.bytesLeft) {
      refuse(budget.outerBag, describeGBagLimit(limits, GBagLimit::UnpackedBytes));
      return Contents::Refused;
    }
  }
  const std::string clash = sameDosName(directory.members);
  if (!clash.empty()) {
    refuse(bagName, clash);
    return Contents::LeftAsItIs;
  }
  budget.bagsLeft -= directory.members.size();
  budget.bytesLeft -= bytes;
  declaredBytes = bytes;
  held = sizesOf(directory.members);
  return Contents::WithinLimits;
}

// A directory may promise less than its archive holds, and unpackers trust the data: what
// did come out into "$" counts against the limit too. False, said, when it goes past.
bool unpackedWithinLimits(WalkContext& walk, uint16_t level, uint64_t declaredBytes) {
  std::vector<DirEntry> unpacked;
  walk.platform.findFiles(kScratchFiles, unpacked);
  uint64_t bytes = 0;
  for (const DirEntry& entry : unpacked) bytes += entry.fileSize;
  if (bytes <= declaredBytes) return true;
  if (bytes - declaredBytes <= walk.budget.bytesLeft) {
    walk.budget.bytesLeft -= bytes - declaredBytes;
    return true;
  }
  showFailure(walk, level,
              formatText("Not unpacking \"%s\": %s", walk.budget.outerBag.c_str(),
                         describeGBagLimit(walk.limits, GBagLimit::UnpackedBytes).c_str()));
  return false;
}

}  // namespace

std::string gbagAddressText(std::string_view bagName) {
  std::string text;
  if (appendPositions(bagName, 9, text)) {
    text.push_back('/');
    appendPositions(bagName, 5, text);
  }
  return text;
}

NetAddress gbagAddressFromName(std::string_view bagName) {
  return parseNetAddress(gbagAddressText(bagName));
}

std::optional<PackerKind> readGBagKind(Platform& platform, std::string_view bagName) {
  const std::unique_ptr<File> bag = platform.open(bagName, OpenMode::Read, ShareMode::DenyNone);
  if (!bag) return std::nullopt;
  char first = 0;
  const int64_t got = bag->read(&first, 1);
  return gbagKindOfFirstBytes(std::string_view(&first, got == 1 ? 1 : 0));
}

GBagTools toolsFor(PackerKind kind) {
  if (kind == PackerKind::Arc) return {"PKXARC.EXE", "-r", "PKARC.EXE", "-m"};
  return {"PKUNZIP.EXE", "-o", "PKZIP.EXE", "-m"};
}

GBagResult processGBag(WalkContext& walk, uint16_t level, const std::string& bagName,
                       BagRecord* record) {
  Platform& platform = walk.platform;
  walk.output.emitLine("\n");
  // Inner G bags go to the same node as the top-level bag that holds them.
  if (level == 0) walk.gbagAddress = gbagAddressFromName(bagName);

  // A bag that cannot be read now (another program may be writing it) is left for the next
  // run: unpacked by a guessed kind, it would only be counted as handled.
  const std::optional<PackerKind> readKind = readGBagKind(platform, bagName);
  if (!readKind) {
    showFailure(walk, level,
                formatText("Error opening \"%s\": %s", bagName.c_str(),
                           describeIoError(platform.lastError())));
    return {BagHandling::Abandoned, std::nullopt};
  }
  const PackerKind kind = *readKind;
  if (record != nullptr) record->packerKind = kind;
  const GBagTools tools = toolsFor(kind);

  // Counted once whatever becomes of it, as a bag whose programs fail is.
  if (kind == PackerKind::Arc) {
    increment(walk.statistics.arcGBags);
  } else {
    increment(walk.statistics.zipGBags);
  }

  if (level == 0) walk.budget = {bagName, walk.limits.maxBags, walk.limits.maxUnpackedBytes};
  uint64_t declaredBytes = 0;
  // What the bag holds now, to tell after the packing what the packer made of it from what
  // another program (the node's mailer) may have put in meanwhile.
  MemberSizes before;
  switch (checkContents(walk, level, bagName, kind, declaredBytes, before)) {
    case Contents::WithinLimits:
      break;
    case Contents::Refused:
      return {BagHandling::Refused, std::nullopt};
    case Contents::LeftAsItIs:
      return {BagHandling::Complete, entryOf(platform, bagName)};
    case Contents::Unreadable:
      return {BagHandling::Abandoned, std::nullopt};
  }

  std::string failure;
  if (const IoError why = makeScratchDirectory(platform); why != IoError::None) {
    failure =
        formatText("Error making directory \"%s\": %s", kScratchDirectory, describeIoError(why));
  }
  // Nothing is unpacked into a "$" that may still hold another bag's files, and nothing is
  // packed from it. What is there is left for the next run to empty.
  if (!failure.empty() || !emptyScratchDirectory(platform, failure)) {
    showFailure(walk, level, failure);
    return {BagHandling::Abandoned, std::nullopt};
  }

  const size_t pendingMark = walk.pendingEntries.size();
  const ProgramResult unpacked =
      runSilenced(walk, level, tools.unpacker,
                  {tools.unpackSwitch, bagName, kScratchDirectory, "G0*.*", "Q*.*"});
  if (!unpacked.succeeded()) {
    if (unpacked.started) {
      showFailure(
          walk, level,
          formatText("Error unpacking \"%s\": %s", bagName.c_str(),
                     howProgramEnded(tools.unpacker, unpacked, StatusWording::Ended).c_str()));
    }
    // An unpacker that failed part way may have left a member cut short in "$"; packed
    // back, it would take the place of the whole one in the bag.
    return {abandonGBag(walk, level, pendingMark), std::nullopt};
  }
  if (!unpackedWithinLimits(walk, level, declaredBytes)) {
    abandonGBag(walk, level, pendingMark);
    return {BagHandling::Refused, std::nullopt};
  }

  // The bag is finished only when everything in it was, it was packed again, and "$" is
  // gone; otherwise its record is left for the next run to handle it again.
  BagHandling result = BagHandling::Complete;
  bool backInPlace = true;
  // Back by the directory saved, not by "..": a link put in the place of "$" meanwhile
  // would lead elsewhere.
  const std::optional<std::string> here = platform.saveCurrentDirectory();
  if (here && platform.enterOwnDirectory(kScratchDirectory)) {
    const BagHandling inside = scanBags(walk, static_cast<uint16_t>(level + 1), bagName);
    if (inside == BagHandling::Refused) result = BagHandling::Refused;
    if (inside != BagHandling::Complete && result != BagHandling::Refused) {
      result = BagHandling::Unfinished;
    }
    backInPlace = platform.returnToDirectory(*here) || platform.returnToDirectory(*here);
    if (!backInPlace) {
      showFailure(walk, level,
                  formatText("Error returning from directory \"%s\": %s", kScratchDirectory,
                             describeIoError(platform.lastError())));
    }
  } else {
    showFailure(walk, level,
                formatText("Error entering directory \"%s\": %s", kScratchDirectory,
                           describeIoError(platform.lastError())));
    result = BagHandling::Unfinished;
  }

  // Packing from whatever directory is current now could take in anything.
  if (!backInPlace) {
    walk.pendingEntries.resize(pendingMark);
    return {BagHandling::Unfinished, std::nullopt};
  }
  // Something inside is past a limit: the bag is left as it was, and so is every bag around
  // it.
  if (result == BagHandling::Refused) {
    abandonGBag(walk, level, pendingMark);
    return {BagHandling::Refused, std::nullopt};
  }
  // An interrupted run packs the bag only when everything in it was done; a bag half done
  // is left as it was instead, for the next run to do whole.
  if (platform.pendingInterrupt() != 0 && result != BagHandling::Complete) {
    return {abandonGBag(walk, level, pendingMark), std::nullopt};
  }

  if (!removeCycleTemporaries(platform, failure)) {
    // The next node must not get a temporary in its bag; this run's rewrite is given up,
    // and the next run does it again.
    showFailure(walk, level, failure);
    walk.pendingEntries.resize(pendingMark);
    return {BagHandling::Unfinished, std::nullopt};
  }
  const std::optional<MemberSizes> expected = expectedAfterPacking(platform, before);
  const ProgramResult packed =
      runSilenced(walk, level, tools.packer, {tools.packSwitch, bagName, kScratchFiles});
  bool bagHoldsScratch = packed.started;
  if (packed.started && scratchHoldsFiles(platform)) {
    // The packer did not take the files in: whatever was rewritten is not in the bag.
    // (Its exit status alone says little: a packer with nothing to pack may fail.)
    showFailure(walk, level,
                formatText("Error packing \"%s\": %s, files left in \"%s\"", bagName.c_str(),
                           howProgramEnded(tools.packer, packed, StatusWording::Ended).c_str(),
                           kScratchDirectory));
    bagHoldsScratch = false;
  }
  GBagResult outcome{result, std::nullopt};
  if (bagHoldsScratch) {
    DirEntry left;
    switch (checkPacked(platform, bagName, kind, expected, left)) {
      case Packed::AsLeft:
        outcome.packedEntry = left;
        break;
      case Packed::ChangedByAnother:
        // The bag holds this run's work, and more: handled again next run, it gets the rest.
        outcome.handling = BagHandling::Unfinished;
        break;
      case Packed::Gone:
        break;
    }
  } else {
    walk.pendingEntries.resize(pendingMark);
    outcome.handling = BagHandling::Unfinished;
    // A packer that the interrupt reached left its files; an interrupted run leaves no "$"
    // behind. (The packer puts its copy in the bag's place in one step: the bag holds either
    // all of "$" or none of it, and the next run sees which.)
    if (platform.pendingInterrupt() != 0) abandonGBag(walk, level, pendingMark);
  }
  if (!platform.removeDirectory(kScratchDirectory)) {
    if (outcome.handling == BagHandling::Complete) {
      showFailure(walk, level,
                  formatText("Error removing directory \"%s\": %s", kScratchDirectory,
                             describeIoError(platform.lastError())));
    }
    outcome.handling = BagHandling::Unfinished;
  }
  return outcome;
}

}  // namespace zem
