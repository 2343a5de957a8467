#include "walk/limits.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "common/text.h"
#include "output/format.h"
#include "platform/dos_rules.h"
#include "walk/gbag_kind.h"
#include "walk/scan.h"
#include "walk/scratch.h"

namespace zem {

namespace {

// Inside "$", so that emptying or giving up "$" takes whatever a killed survey left; a
// directory, so that neither the walk nor a packer lists it.
constexpr char kSurveyDirectory[] = "$\\$SURVEY";

// A bag refused is left as it is until it changes: nothing is left for the next run.
void refuse(WalkContext& walk, uint16_t level, const std::string& name, const std::string& reason) {
  walk.run.alerts.warning(indentation(level + 1),
                          formatText("Not unpacking \"%s\": %s", name.c_str(), reason.c_str()));
}

// One walk of the tree below the G bag of the outbound directory, by directories only.
class InnerSurvey {
 public:
  explicit InnerSurvey(WalkContext& walk) : walk_(walk), budget_(walk.budget) {}

  // The G bag at `path`, `depth` G bags below the outer one.
  Survey bag(const std::string& path, uint16_t depth) {
    Platform& platform = walk_.run.platform;
    const std::optional<PackerKind> kind = readGBagKind(platform, path);
    if (!kind) return Survey::WithinLimits;
    ArchiveDirectory directory;
    uint64_t bytes = 0;
    switch (holdAgainst(platform, path, *kind, budget_, directory, bytes)) {
      case Held::Within:
        break;
      case Held::PastBags:
        return refused(describeGBagLimit(walk_.limits, GBagLimit::Bags));
      case Held::PastBytes:
        return refused(describeGBagLimit(walk_.limits, GBagLimit::UnpackedBytes));
      case Held::NotRead:
        return Survey::WithinLimits;
    }
    std::vector<ArchiveMember> innerGBags;
    for (ArchiveMember& member : directory.members) {
      if (isUnpackedMember(member) && matchesDosPattern("G0*.*", member.name)) {
        innerGBags.push_back(std::move(member));
      }
    }
    if (innerGBags.empty()) return Survey::WithinLimits;
    if (depth + 1 >= walk_.limits.maxNesting)
      return refused(describeGBagLimit(walk_.limits, GBagLimit::Nesting));
    if (platform.pendingInterrupt() != 0) return Survey::Interrupted;

    // Just its G bags, into a directory of their own, read and removed before the next.
    const std::string work =
        joinDosPath(kSurveyDirectory, formatText("%08u", static_cast<unsigned>(++made_)));
    if (!platform.makeDirectory(work)) return Survey::WithinLimits;
    const Survey result = unpackedBags(path, *kind, work, innerGBags, depth);
    platform.removeTree(work);
    return result;
  }

 private:
  Survey unpackedBags(const std::string& path, PackerKind kind, const std::string& work,
                      const std::vector<ArchiveMember>& innerGBags, uint16_t depth) {
    Platform& platform = walk_.run.platform;
    const GBagTools tools = toolsFor(kind);
    const ProgramResult unpacked = runSilenced(platform, walk_.run.programs, tools.unpacker,
                                               {tools.unpackSwitch, path, work, "G0*.*"});
    if (!unpacked.succeeded()) return Survey::WithinLimits;
    std::vector<DirEntry> files;
    if (!platform.findFiles(joinDosPath(work, "*.*"), files)) return Survey::WithinLimits;
    // What came out is held against what the directory promised, as the walk will.
    std::unordered_map<std::string, uint64_t> promised;
    for (const ArchiveMember& member : innerGBags) {
      promised[toAsciiUpper(member.name)] = member.unpackedSize;
    }
    uint64_t extra = 0;
    for (const DirEntry& file : files) {
      const auto member = promised.find(file.name);
      if (member == promised.end()) return Survey::WithinLimits;
      if (file.fileSize > member->second) extra += file.fileSize - member->second;
    }
    if (extra > budget_.bytesLeft)
      return refused(describeGBagLimit(walk_.limits, GBagLimit::UnpackedBytes));
    budget_.bytesLeft -= extra;
    for (const DirEntry& file : files) {
      const Survey inner = bag(joinDosPath(work, file.name), static_cast<uint16_t>(depth + 1));
      if (inner != Survey::WithinLimits) return inner;
    }
    return Survey::WithinLimits;
  }

  Survey refused(const std::string& reason) {
    refuse(walk_, 0, budget_.outerBag, reason);
    return Survey::Refused;
  }

  WalkContext& walk_;
  GBagBudget budget_;
  unsigned made_ = 0;
};

}  // namespace

std::string describeGBagLimit(const GBagLimits& limits, GBagLimit limit) {
  switch (limit) {
    case GBagLimit::Nesting:
      return formatText("G bags nested more than %u deep", limits.maxNesting);
    case GBagLimit::Bags:
      return formatText("more than %u bags inside", limits.maxBags);
    case GBagLimit::UnpackedBytes:
      break;
  }
  constexpr uint64_t kMegabyte = uint64_t{1} << 20;
  const uint64_t bytes = limits.maxUnpackedBytes;
  if (bytes % kMegabyte == 0) {
    return formatText("more than %llu MB unpacked",
                      static_cast<unsigned long long>(bytes / kMegabyte));
  }
  return formatText("more than %llu bytes unpacked", static_cast<unsigned long long>(bytes));
}

Contents checkContents(WalkContext& walk, uint16_t level, const std::string& bagName,
                       PackerKind kind, std::vector<ArchiveMember>& members,
                       uint64_t& declaredBytes) {
  const GBagLimits& limits = walk.limits;
  GBagBudget& budget = walk.budget;
  if (level >= limits.maxNesting) {
    refuse(walk, level, budget.outerBag, describeGBagLimit(limits, GBagLimit::Nesting));
    return Contents::Refused;
  }
  GBagBudget left = budget;
  ArchiveDirectory directory;
  uint64_t bytes = 0;
  switch (holdAgainst(walk.run.platform, bagName, kind, left, directory, bytes)) {
    case Held::Within:
      break;
    case Held::PastBags:
      refuse(walk, level, budget.outerBag, describeGBagLimit(limits, GBagLimit::Bags));
      return Contents::Refused;
    case Held::PastBytes:
      refuse(walk, level, budget.outerBag, describeGBagLimit(limits, GBagLimit::UnpackedBytes));
      return Contents::Refused;
    case Held::NotRead:
      walk.run.alerts.error(
          indentation(level + 1),
          formatText("Error reading \"%s\": %s", bagName.c_str(), directory.problem.c_str()));
      return Contents::Unreadable;
  }
  const std::string clash = sameDosName(directory.members);
  if (!clash.empty()) {
    refuse(walk, level, bagName, clash);
    return Contents::LeftAsItIs;
  }
  budget = left;
  declaredBytes = bytes;
  members = std::move(directory.members);
  return Contents::WithinLimits;
}

Held holdAgainst(FileSystem& files, const std::string& path, PackerKind kind, GBagBudget& budget,
                 ArchiveDirectory& directory, uint64_t& bytes) {
  directory = readArchiveDirectory(files, path, kind, static_cast<size_t>(budget.bagsLeft));
  if (directory.status == ArchiveDirectoryStatus::TooManyMembers) return Held::PastBags;
  if (directory.status != ArchiveDirectoryStatus::Read) return Held::NotRead;
  bytes = 0;
  for (const ArchiveMember& member : directory.members) {
    bytes += std::min(member.unpackedSize, budget.bytesLeft + 1);
    if (bytes > budget.bytesLeft) return Held::PastBytes;
  }
  budget.bagsLeft -= directory.members.size();
  budget.bytesLeft -= bytes;
  return Held::Within;
}

bool unpackedWithinLimits(WalkContext& walk, uint16_t level, uint64_t declaredBytes,
                          uint64_t unpackedBytes) {
  // Nothing is charged: an unpacking that wrote more than its directory says is untrue, and
  // its bag is left; only one past what the outer bag has left is refused for good.
  if (unpackedBytes <= declaredBytes || unpackedBytes - declaredBytes <= walk.budget.bytesLeft) {
    return true;
  }
  refuse(walk, level, walk.budget.outerBag,
         describeGBagLimit(walk.limits, GBagLimit::UnpackedBytes));
  return false;
}

Survey surveyInnerBags(WalkContext& walk) {
  Platform& platform = walk.run.platform;
  std::vector<DirEntry> inner;
  if (!platform.findFiles(joinDosPath(kScratchDirectory, "G0*.*"), inner)) {
    return Survey::WithinLimits;
  }
  // A survey directory a killed run left: "$" was emptied before the unpacking, so only a
  // member of the bag could be in the way, and no member is a directory.
  if (!platform.makeDirectory(kSurveyDirectory)) return Survey::WithinLimits;
  InnerSurvey survey(walk);
  Survey result = Survey::WithinLimits;
  for (const DirEntry& bag : inner) {
    result = survey.bag(joinDosPath(kScratchDirectory, bag.name), 1);
    if (result != Survey::WithinLimits) break;
  }
  platform.removeTree(kSurveyDirectory);
  return result;
}

std::string sameDosName(const std::vector<ArchiveMember>& members) {
  std::vector<std::string> names;
  std::vector<size_t> unpacked;
  names.reserve(members.size());
  for (const ArchiveMember& member : members) {
    names.emplace_back(memberBaseName(member.name));
    if (matchesUnpackedPatterns(names.back())) unpacked.push_back(names.size() - 1);
  }
  const std::optional<std::pair<size_t, size_t>> clash = findDosNameClash(names, unpacked);
  if (!clash) return {};
  const std::string& other = names[clash->first];
  const std::string& name = names[clash->second];
  if (other == name) return formatText("\"%s\" is in it twice", name.c_str());
  return formatText("\"%s\" and \"%s\" differ only in case", other.c_str(), name.c_str());
}

}  // namespace zem
