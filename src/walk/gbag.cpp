#include "walk/gbag.h"

#include <optional>
#include <vector>

#include "archive/archive_directory.h"
#include "common/text.h"
#include "output/format.h"
#include "platform/dos_rules.h"
#include "platform/program_end.h"
#include "qbag/cycle.h"
#include "walk/limits.h"
#include "walk/packing_check.h"
#include "walk/scratch.h"

namespace zem {

namespace {

// The rewrite cycle's temporaries, should a failed removal have left one in "$": the packer
// would take it into the bag. False when one stays.
bool removeCycleTemporaries(FileSystem& files, std::string& failure) {
  for (const char* name : {kCycleInputName, kCycleOutputName}) {
    const std::string path = joinDosPath(kScratchDirectory, name);
    std::vector<DirEntry> found;
    if (!files.findFiles(path, found)) {
      if (files.lastError() == IoError::NotFound) continue;
    } else if (files.remove(path)) {
      continue;
    }
    failure =
        formatText("Error removing \"%s\": %s", path.c_str(), describeIoError(files.lastError()));
    return false;
  }
  return true;
}

// Whether "$" still holds an ordinary file: what the packer should have moved into the bag.
bool scratchHoldsFiles(FileSystem& files) {
  std::vector<DirEntry> left;
  return files.findFiles(kScratchFiles, left) || files.lastError() != IoError::NotFound;
}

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

// One G bag from the reading of its kind to the removal of its "$". Each step either lets
// the handling go on (nullopt) or ends it with what the bag comes to.
class GBagInHand {
 public:
  using End = std::optional<GBagResult>;

  GBagInHand(WalkContext& walk, uint16_t level, const std::string& bagName)
      : walk_(walk), platform_(walk.run.platform), level_(level), bagName_(bagName) {}

  End takeKind(BagRecord* record);
  End holdAgainstLimits();
  End prepareScratch();
  End unpack();
  End walkScratch();
  End repack();
  GBagResult finish();

 private:
  // At the indentation of the bag's contents: a failure that leaves the bag for the next run.
  void showFailure(const std::string& failure) const {
    walk_.run.alerts.error(indentation(level_ + 1), failure);
  }
  // Runs one packer with standard output discarded; a program that could not be started is
  // said.
  ProgramResult runSilenced(const char* program, const std::vector<std::string>& args);
  // Whether the bag is still the file that was read before the unpacking; said when not.
  bool stillTheBag(const char* doing) const;
  // Whatever came out of the bag into "$", and everything done there, is thrown away; the
  // records of the bags inside keep what they held.
  void dropScratch() const;
  GBagResult abandoned() const {
    dropScratch();
    return {BagHandling::Abandoned, std::nullopt};
  }
  GBagResult refused() const {
    dropScratch();
    return {BagHandling::Refused, std::nullopt};
  }
  static GBagResult ended(BagHandling handling) { return {handling, std::nullopt}; }

  WalkContext& walk_;
  Platform& platform_;
  const uint16_t level_;
  const std::string& bagName_;
  PackerKind kind_ = PackerKind::Zip;
  GBagTools tools_{};
  std::optional<FileState> original_;   // the bag as it was before anything was done
  std::vector<ArchiveMember> members_;  // its archive's directory
  uint64_t declaredBytes_ = 0;          // the unpacked sizes that directory gives
  ScratchLedger ledger_;
  BagHandling inside_ = BagHandling::Unfinished;  // what the walk of "$" came to
  // What the bag must hold after the packing, unless another program adds to it meanwhile.
  std::optional<MemberSizes> expected_;
};

ProgramResult GBagInHand::runSilenced(const char* program, const std::vector<std::string>& args) {
  const ProgramResult result = zem::runSilenced(platform_, walk_.run.programs, program, args);
  if (!result.started) showFailure(formatText("Error executing %s", program));
  return result;
}

bool GBagInHand::stillTheBag(const char* doing) const {
  // Following a link at the name, as the programs do.
  const std::optional<FileState> now = fileStateOf(platform_, bagName_, FileRule::RegularFile);
  if (now && *now == *original_) return true;
  // The mailer sent it or wrote into it: the next run handles what is there then.
  walk_.run.alerts.warning(indentation(level_ + 1),
                           formatText("%s \"%s\": another program changed or removed it meanwhile",
                                      doing, bagName_.c_str()));
  return false;
}

void GBagInHand::dropScratch() const {
  std::string failure;
  if (!dropScratchDirectory(platform_, failure)) showFailure(failure);
}

// The kind by the bag's first byte, kept in its record, and the bag counted once whatever
// becomes of it, as a bag whose programs fail is. A bag that cannot be read now (another
// program may be writing it) is left for the next run: unpacked by a guessed kind, it would
// only be counted as handled. What it is now is taken first, so that whatever changes it
// from here on is seen.
GBagInHand::End GBagInHand::takeKind(BagRecord* record) {
  original_ = fileStateOf(platform_, bagName_, FileRule::RegularFile);
  const std::optional<PackerKind> kind =
      original_ ? readGBagKind(platform_, bagName_) : std::nullopt;
  if (!kind) {
    showFailure(formatText("Error opening \"%s\": %s", bagName_.c_str(),
                           describeIoError(platform_.lastError())));
    return ended(BagHandling::Abandoned);
  }
  kind_ = *kind;
  tools_ = toolsFor(kind_);
  if (record != nullptr) record->packerKind = kind_;
  increment(kind_ == PackerKind::Arc ? walk_.run.statistics.arcGBags
                                     : walk_.run.statistics.zipGBags);
  return std::nullopt;
}

// Before anything is unpacked, the bag's directory against what is left of the limits of
// the G bag of the outbound directory.
GBagInHand::End GBagInHand::holdAgainstLimits() {
  if (level_ == 0) {
    walk_.budget = {bagName_, walk_.limits.maxBags, walk_.limits.maxUnpackedBytes};
  }
  switch (checkContents(walk_, level_, bagName_, kind_, members_, declaredBytes_)) {
    case Contents::WithinLimits:
      return std::nullopt;
    case Contents::Refused:
      return ended(BagHandling::Refused);
    case Contents::LeftAsItIs:
      // The entry as the bag was read: a change since then is for the next run to see.
      return GBagResult{BagHandling::Complete, original_->stamp};
    case Contents::Unreadable:
      break;
  }
  return ended(BagHandling::Abandoned);
}

// "$" made and emptied. Nothing is unpacked into a "$" that may still hold another bag's
// files, and nothing is packed from it: what is there is left for the next run to empty.
GBagInHand::End GBagInHand::prepareScratch() {
  std::string failure;
  if (const IoError why = makeScratchDirectory(platform_); why != IoError::None) {
    failure =
        formatText("Error making directory \"%s\": %s", kScratchDirectory, describeIoError(why));
  }
  if (failure.empty() && emptyScratchDirectory(platform_, failure)) return std::nullopt;
  showFailure(failure);
  return ended(BagHandling::Abandoned);
}

// The unpacker's work, held against the bag as it was read and against its directory; and
// once the G bag of the outbound directory is unpacked, every bag inside it is counted
// against the limits before any is handled.
GBagInHand::End GBagInHand::unpack() {
  const ProgramResult unpacked =
      runSilenced(tools_.unpacker, {tools_.unpackSwitch, bagName_, kScratchDirectory,
                                    kUnpackedPatterns[0], kUnpackedPatterns[1]});
  if (!unpacked.succeeded()) {
    if (unpacked.started) {
      showFailure(
          formatText("Error unpacking \"%s\": %s", bagName_.c_str(),
                     howProgramEnded(tools_.unpacker, unpacked, StatusWording::Ended).c_str()));
    }
    // An unpacker that failed part way may have left a member cut short in "$"; packed
    // back, it would take the place of the whole one in the bag.
    return abandoned();
  }
  // What came out must be the bag that was read, and all of it.
  if (!stillTheBag("Error unpacking")) return abandoned();
  std::string failure;
  const bool asItHolds = ledger_.takeUnpacked(platform_, kScratchDirectory, members_, failure);
  // A bag that unpacks into far more than it promised is refused for good; one that tells
  // any other untruth is tried again next run.
  if (!unpackedWithinLimits(walk_, level_, declaredBytes_, ledger_.unpackedBytes())) {
    return refused();
  }
  if (!asItHolds) {
    showFailure(formatText("Error unpacking \"%s\": %s", bagName_.c_str(), failure.c_str()));
    return abandoned();
  }
  if (level_ > 0) return std::nullopt;
  switch (surveyInnerBags(walk_)) {
    case Survey::WithinLimits:
      return std::nullopt;
    case Survey::Refused:
      return refused();
    case Survey::Interrupted:
      break;
  }
  return abandoned();
}

// The walk of "$" one level deeper, with the ledger of "$" in use. Back by the directory
// saved, not by "..": a link put in the place of "$" meanwhile would lead elsewhere, and
// packing from whatever directory is current then could take in anything.
GBagInHand::End GBagInHand::walkScratch() {
  const std::optional<std::string> here = platform_.saveCurrentDirectory();
  if (!here || !platform_.enterOwnDirectory(kScratchDirectory)) {
    showFailure(formatText("Error entering directory \"%s\": %s", kScratchDirectory,
                           describeIoError(platform_.lastError())));
    inside_ = BagHandling::Unfinished;
  } else {
    {
      const LedgerInUse inUse(walk_, ledger_);
      inside_ = scanBags(walk_, static_cast<uint16_t>(level_ + 1), bagName_);
    }
    if (!platform_.returnToDirectory(*here) && !platform_.returnToDirectory(*here)) {
      showFailure(formatText("Error returning from directory \"%s\": %s", kScratchDirectory,
                             describeIoError(platform_.lastError())));
      return ended(BagHandling::Unfinished);
    }
  }
  // Something inside is past a limit: the bag is left as it was, and so is every bag around
  // it. A level whose listing failed handled nothing it could not see: the bag is given up.
  if (inside_ == BagHandling::Refused) return refused();
  if (inside_ == BagHandling::Abandoned) return abandoned();
  // The bag is finished only when everything in it was, it was packed again, and "$" is
  // gone; otherwise its record is left for the next run to handle it again.
  if (inside_ != BagHandling::Complete) inside_ = BagHandling::Unfinished;
  // An interrupted run packs the bag only when everything in it was done; a bag half done
  // is left as it was instead, for the next run to do whole.
  if (platform_.pendingInterrupt() != 0 && inside_ != BagHandling::Complete) return abandoned();
  return std::nullopt;
}

// "$" packed back into the bag, only as it came out or as its handling finished it, and
// only into the bag that was unpacked.
GBagInHand::End GBagInHand::repack() {
  std::string failure;
  if (!removeCycleTemporaries(platform_, failure)) {
    // The next node must not get a temporary in its bag; this run's rewrite is given up,
    // and the next run does it again.
    showFailure(failure);
    return ended(BagHandling::Unfinished);
  }
  if (!ledger_.fitForPacking(platform_, kScratchDirectory, failure)) {
    showFailure(formatText("Not packing \"%s\": %s", bagName_.c_str(), failure.c_str()));
    return abandoned();
  }
  // The mailer may have sent the bag meanwhile: packed from "$", its mail would go again.
  if (!stillTheBag("Not packing")) return abandoned();
  expected_ = expectedAfterPacking(platform_, sizesOf(members_));
  const ProgramResult packed =
      runSilenced(tools_.packer, {tools_.packSwitch, bagName_, kScratchFiles});
  bool bagHoldsScratch = packed.started;
  if (packed.started && scratchHoldsFiles(platform_)) {
    // The packer did not take the files in: whatever was rewritten is not in the bag.
    // (Its exit status alone says little: a packer with nothing to pack may fail.)
    showFailure(formatText("Error packing \"%s\": %s, files left in \"%s\"", bagName_.c_str(),
                           howProgramEnded(tools_.packer, packed, StatusWording::Ended).c_str(),
                           kScratchDirectory));
    bagHoldsScratch = false;
  }
  if (bagHoldsScratch) return std::nullopt;
  // The packer puts its copy in the bag's place in one step: the bag holds all of "$" or
  // none of it. Left in "$", the copies would only wait for the next run to drop them.
  dropScratch();
  return ended(BagHandling::Unfinished);
}

// What the packing left of the bag, and "$" removed.
GBagResult GBagInHand::finish() {
  GBagResult outcome{inside_, std::nullopt};
  EntryStamp left;
  switch (checkPacked(platform_, bagName_, kind_, expected_, left)) {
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
  if (!platform_.removeDirectory(kScratchDirectory)) {
    if (outcome.handling == BagHandling::Complete) {
      showFailure(formatText("Error removing directory \"%s\": %s", kScratchDirectory,
                             describeIoError(platform_.lastError())));
    }
    outcome.handling = BagHandling::Unfinished;
  }
  return outcome;
}

}  // namespace

GBagResult processGBag(WalkContext& walk, uint16_t level, const std::string& bagName,
                       BagRecord* record) {
  // The bag's line ends; inner G bags go to the same node as the top-level bag that holds
  // them.
  walk.run.output.emitLine("\n");
  if (level == 0) walk.gbagAddress = gbagAddressFromName(bagName);

  GBagInHand bag(walk, level, bagName);
  if (const GBagInHand::End end = bag.takeKind(record)) return *end;
  if (const GBagInHand::End end = bag.holdAgainstLimits()) return *end;
  if (const GBagInHand::End end = bag.prepareScratch()) return *end;
  // The stamps that the bags inside take wait until the packer has put them into the bag.
  PendingEntries::Scope pending(walk.pending);
  if (const GBagInHand::End end = bag.unpack()) return *end;
  if (const GBagInHand::End end = bag.walkScratch()) return *end;
  if (const GBagInHand::End end = bag.repack()) return *end;
  pending.keep();
  return bag.finish();
}

}  // namespace zem
