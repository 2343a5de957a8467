#include "walk/gbag.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "archive/archive_directory.h"
#include "common/text.h"
#include "output/format.h"
#include "platform/dos_rules.h"
#include "platform/program_end.h"
#include "qbag/cycle.h"
#include "route/address.h"
#include "walk/limits.h"
#include "walk/scratch.h"

namespace zem {

namespace {

// Appends the name's characters at the 0-based positions [first, first + 3); false when the
// name ends before the last of them.
bool appendPositions(std::string_view name, size_t first, std::string& text) {
  for (size_t i = first; i < first + 3; ++i) {
    if (i >= name.size()) return false;
    text.push_back(name[i]);
  }
  return true;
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

// At the indentation of the bag's contents: a failure that leaves the bag for the next run.
void showFailure(WalkContext& walk, uint16_t level, const std::string& failure) {
  walk.run.alerts.error(indentation(level + 1), failure);
}

// The same for what leaves nothing undone of this run's: another program took the bag.
void showWarning(WalkContext& walk, uint16_t level, const std::string& warning) {
  walk.run.alerts.warning(indentation(level + 1), warning);
}

// Runs one packer with standard output discarded. The program could not be started when
// `result.started` is false; the failure is then shown.
ProgramResult runSilenced(WalkContext& walk, uint16_t level, const char* program,
                          const std::vector<std::string>& args) {
  walk.run.platform.silenceStdout();
  const ProgramResult result = walk.run.programs.runProgram(program, args);
  walk.run.platform.restoreStdout();
  if (!result.started) showFailure(walk, level, formatText("Error executing %s", program));
  return result;
}

// Whatever came out of the bag into "$", and everything done there, is thrown away; the
// records of the bags inside keep what they held.
BagHandling abandonGBag(WalkContext& walk, uint16_t level) {
  std::string failure;
  if (!dropScratchDirectory(walk.run.platform, failure)) showFailure(walk, level, failure);
  return BagHandling::Abandoned;
}

// The entries that the bags handled inside a G bag took wait in walk.pendingEntries until
// that G bag holds them; unless kept, they go when its handling ends.
class PendingEntries {
 public:
  explicit PendingEntries(std::vector<PendingEntry>& entries)
      : entries_(entries), mark_(entries.size()) {}
  ~PendingEntries() {
    if (!kept_) entries_.resize(mark_);
  }
  PendingEntries(const PendingEntries&) = delete;
  PendingEntries& operator=(const PendingEntries&) = delete;
  void keep() { kept_ = true; }

 private:
  std::vector<PendingEntry>& entries_;
  size_t mark_;
  bool kept_ = false;
};

// The ledger of the "$" in hand while the walk is inside it, the enclosing one's again after.
class LedgerInUse {
 public:
  LedgerInUse(WalkContext& walk, ScratchLedger& ledger) : walk_(walk), outer_(walk.scratch) {
    walk.scratch = &ledger;
  }
  ~LedgerInUse() { walk_.scratch = outer_; }
  LedgerInUse(const LedgerInUse&) = delete;
  LedgerInUse& operator=(const LedgerInUse&) = delete;

 private:
  WalkContext& walk_;
  ScratchLedger* outer_;
};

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
                   const std::optional<MemberSizes>& expected, EntryStamp& stamp) {
  const std::optional<DirEntry> first = findEntry(platform, bagName);
  if (!first) return Packed::Gone;
  stamp = first->stamp();
  if (!expected) return Packed::ChangedByAnother;
  const std::optional<MemberSizes> after = memberSizesOf(platform, bagName, kind);
  if (!after) return Packed::ChangedByAnother;
  for (const auto& [name, size] : *after) {
    const auto known = expected->find(name);
    if (known == expected->end() || known->second != size) return Packed::ChangedByAnother;
  }
  const std::optional<DirEntry> again = findEntry(platform, bagName);
  if (!again || again->stamp() != stamp) return Packed::ChangedByAnother;
  return Packed::AsLeft;
}

// The bag as it is now, following a link at its name as the programs do; nullopt when it
// cannot be opened or searched.
std::optional<FileState> bagStateOf(Platform& platform, const std::string& bagName) {
  return fileStateOf(platform, bagName, FileRule::RegularFile);
}

// Whether the bag is still the file `original` describes; said when it is not.
bool stillTheBag(WalkContext& walk, uint16_t level, const std::string& bagName,
                 const FileState& original, const char* doing) {
  const std::optional<FileState> now = bagStateOf(walk.run.platform, bagName);
  if (now && *now == original) return true;
  // The mailer sent it or wrote into it: the next run handles what is there then.
  showWarning(walk, level,
              formatText("%s \"%s\": another program changed or removed it meanwhile", doing,
                         bagName.c_str()));
  return false;
}

// The walk of "$" one level deeper, with the ledger of "$" in use; Unfinished also when the
// walk cannot go in or cannot come back (`backInPlace`).
BagHandling walkInside(WalkContext& walk, uint16_t level, const std::string& bagName,
                       ScratchLedger& ledger, bool& backInPlace) {
  Platform& platform = walk.run.platform;
  backInPlace = true;
  // Back by the directory saved, not by "..": a link put in the place of "$" meanwhile
  // would lead elsewhere.
  const std::optional<std::string> here = platform.saveCurrentDirectory();
  if (!here || !platform.enterOwnDirectory(kScratchDirectory)) {
    showFailure(walk, level,
                formatText("Error entering directory \"%s\": %s", kScratchDirectory,
                           describeIoError(platform.lastError())));
    return BagHandling::Unfinished;
  }
  BagHandling inside = BagHandling::Unfinished;
  {
    const LedgerInUse inUse(walk, ledger);
    inside = scanBags(walk, static_cast<uint16_t>(level + 1), bagName);
  }
  backInPlace = platform.returnToDirectory(*here) || platform.returnToDirectory(*here);
  if (!backInPlace) {
    showFailure(walk, level,
                formatText("Error returning from directory \"%s\": %s", kScratchDirectory,
                           describeIoError(platform.lastError())));
    return BagHandling::Unfinished;
  }
  if (inside == BagHandling::Refused) return BagHandling::Refused;
  // A level whose listing failed handled nothing it could not see: the bag is given up.
  if (inside == BagHandling::Abandoned) return BagHandling::Abandoned;
  return inside == BagHandling::Complete ? BagHandling::Complete : BagHandling::Unfinished;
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
  Platform& platform = walk.run.platform;
  walk.run.output.emitLine("\n");
  // Inner G bags go to the same node as the top-level bag that holds them.
  if (level == 0) walk.gbagAddress = gbagAddressFromName(bagName);

  // A bag that cannot be read now (another program may be writing it) is left for the next
  // run: unpacked by a guessed kind, it would only be counted as handled. What it is now is
  // taken first, so that whatever changes it from here on is seen.
  const std::optional<FileState> original = bagStateOf(platform, bagName);
  const std::optional<PackerKind> readKind =
      original ? readGBagKind(platform, bagName) : std::nullopt;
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
    increment(walk.run.statistics.arcGBags);
  } else {
    increment(walk.run.statistics.zipGBags);
  }

  if (level == 0) walk.budget = {bagName, walk.limits.maxBags, walk.limits.maxUnpackedBytes};
  std::vector<ArchiveMember> members;
  uint64_t declaredBytes = 0;
  switch (checkContents(walk, level, bagName, kind, members, declaredBytes)) {
    case Contents::WithinLimits:
      break;
    case Contents::Refused:
      return {BagHandling::Refused, std::nullopt};
    case Contents::LeftAsItIs:
      return {BagHandling::Complete, stampOf(platform, bagName)};
    case Contents::Unreadable:
      return {BagHandling::Abandoned, std::nullopt};
  }
  // What the bag holds now, to tell after the packing what the packer made of it from what
  // another program may have put in meanwhile.
  const MemberSizes before = sizesOf(members);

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

  PendingEntries pending(walk.pendingEntries);
  const ProgramResult unpacked = runSilenced(
      walk, level, tools.unpacker,
      {tools.unpackSwitch, bagName, kScratchDirectory, kUnpackedPatterns[0], kUnpackedPatterns[1]});
  if (!unpacked.succeeded()) {
    if (unpacked.started) {
      showFailure(
          walk, level,
          formatText("Error unpacking \"%s\": %s", bagName.c_str(),
                     howProgramEnded(tools.unpacker, unpacked, StatusWording::Ended).c_str()));
    }
    // An unpacker that failed part way may have left a member cut short in "$"; packed
    // back, it would take the place of the whole one in the bag.
    return {abandonGBag(walk, level), std::nullopt};
  }
  // What came out must be the bag that was read, and all of it.
  if (!stillTheBag(walk, level, bagName, *original, "Error unpacking")) {
    return {abandonGBag(walk, level), std::nullopt};
  }
  ScratchLedger ledger;
  const bool asItHolds = ledger.takeUnpacked(platform, kScratchDirectory, members, failure);
  // A bag that unpacks into far more than it promised is refused for good; one that tells
  // any other untruth is tried again next run.
  if (!unpackedWithinLimits(walk, level, declaredBytes, ledger.unpackedBytes())) {
    abandonGBag(walk, level);
    return {BagHandling::Refused, std::nullopt};
  }
  if (!asItHolds) {
    showFailure(walk, level,
                formatText("Error unpacking \"%s\": %s", bagName.c_str(), failure.c_str()));
    return {abandonGBag(walk, level), std::nullopt};
  }
  if (level == 0) {
    switch (surveyInnerBags(walk)) {
      case Survey::WithinLimits:
        break;
      case Survey::Refused:
        abandonGBag(walk, level);
        return {BagHandling::Refused, std::nullopt};
      case Survey::Interrupted:
        return {abandonGBag(walk, level), std::nullopt};
    }
  }

  // The bag is finished only when everything in it was, it was packed again, and "$" is
  // gone; otherwise its record is left for the next run to handle it again.
  bool backInPlace = true;
  const BagHandling inside = walkInside(walk, level, bagName, ledger, backInPlace);
  // Packing from whatever directory is current now could take in anything.
  if (!backInPlace) return {BagHandling::Unfinished, std::nullopt};
  // Something inside is past a limit: the bag is left as it was, and so is every bag around
  // it.
  if (inside == BagHandling::Refused) {
    abandonGBag(walk, level);
    return {BagHandling::Refused, std::nullopt};
  }
  if (inside == BagHandling::Abandoned) return {abandonGBag(walk, level), std::nullopt};
  // An interrupted run packs the bag only when everything in it was done; a bag half done
  // is left as it was instead, for the next run to do whole.
  if (platform.pendingInterrupt() != 0 && inside != BagHandling::Complete) {
    return {abandonGBag(walk, level), std::nullopt};
  }

  if (!removeCycleTemporaries(platform, failure)) {
    // The next node must not get a temporary in its bag; this run's rewrite is given up,
    // and the next run does it again.
    showFailure(walk, level, failure);
    return {BagHandling::Unfinished, std::nullopt};
  }
  // A bag goes back in only as it came out or as its handling finished it.
  if (!ledger.fitForPacking(platform, kScratchDirectory, failure)) {
    showFailure(walk, level,
                formatText("Not packing \"%s\": %s", bagName.c_str(), failure.c_str()));
    return {abandonGBag(walk, level), std::nullopt};
  }
  // The mailer may have sent the bag meanwhile: packed from "$", its mail would go again.
  if (!stillTheBag(walk, level, bagName, *original, "Not packing")) {
    return {abandonGBag(walk, level), std::nullopt};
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
  if (!bagHoldsScratch) {
    // The packer puts its copy in the bag's place in one step: the bag holds all of "$" or
    // none of it. Left in "$", the copies would only wait for the next run to drop them.
    abandonGBag(walk, level);
    return {BagHandling::Unfinished, std::nullopt};
  }
  pending.keep();
  GBagResult outcome{inside, std::nullopt};
  EntryStamp left;
  switch (checkPacked(platform, bagName, kind, expected, left)) {
    case Packed::AsLeft:
      outcome.packedStamp = left;
      break;
    case Packed::ChangedByAnother:
      // The bag holds this run's work, and more: handled again next run, it gets the rest.
      outcome.handling = BagHandling::Unfinished;
      break;
    case Packed::Gone:
      break;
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
