#include "walk/gbag.h"

#include <vector>

#include "output/format.h"
#include "route/address.h"

namespace zem {

namespace {

constexpr char kScratchDirectory[] = "$";
constexpr char kScratchFiles[] = "$\\*.*";
constexpr unsigned char kArcMark = 0x1A;
constexpr int kIndentPerLevel = 3;

// Appends the name's characters at the 0-based positions [first, first + 3); false when the
// name ends before the last of them.
bool appendPositions(std::string_view name, size_t first, std::string& text) {
  for (size_t i = first; i < first + 3; ++i) {
    if (i >= name.size()) return false;
    text.push_back(name[i]);
  }
  return true;
}

// Empties "$" of the ordinary files an interrupted handling left there; subdirectories and
// hidden files stay.
void emptyScratchDirectory(Platform& platform) {
  std::vector<DirEntry> leftovers;
  if (!platform.findFiles(kScratchFiles, leftovers)) return;
  for (const DirEntry& entry : leftovers) {
    platform.remove(std::string(kScratchDirectory) + "\\" + entry.name);
  }
}

// Runs one packer with standard output discarded. False, with the failure shown, only when
// the program could not be started; its exit status is not looked at.
bool runSilenced(WalkContext& walk, uint16_t level, const char* program,
                 const std::vector<std::string>& args) {
  walk.platform.silenceStdout();
  const ProgramResult result = walk.platform.runProgram(program, args);
  walk.platform.restoreStdout();
  if (result.started) return true;
  const int indent = kIndentPerLevel * (static_cast<int>(level) + 1);
  walk.output.emitLine(formatText("%*sError executing %s\n", indent, "", program));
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

PackerKind gbagKindOf(Platform& platform, std::string_view bagName) {
  const std::unique_ptr<File> bag = platform.open(bagName, OpenMode::Read, ShareMode::DenyNone);
  // A bag that cannot be opened tells nothing; ZIP is by far the common kind.
  if (!bag) return PackerKind::Zip;
  unsigned char first = 0;
  const int64_t got = bag->read(&first, 1);
  return got == 1 && first != kArcMark ? PackerKind::Zip : PackerKind::Arc;
}

GBagTools toolsFor(PackerKind kind) {
  if (kind == PackerKind::Arc) return {"PKXARC.EXE", "-r", "PKARC.EXE", "-m"};
  return {"PKUNZIP.EXE", "-o", "PKZIP.EXE", "-m"};
}

BagHandling processGBag(WalkContext& walk, uint16_t level, const std::string& bagName,
                        BagRecord* record) {
  Platform& platform = walk.platform;
  walk.output.emitLine("\n");
  // Inner G bags go to the same node as the top-level bag that holds them.
  if (level == 0) walk.gbagAddress = gbagAddressFromName(bagName);

  platform.makeDirectory(kScratchDirectory);
  emptyScratchDirectory(platform);

  const PackerKind kind = gbagKindOf(platform, bagName);
  if (record != nullptr) record->packerKind = kind;
  const GBagTools tools = toolsFor(kind);

  BagHandling result = BagHandling::Complete;
  if (!runSilenced(walk, level, tools.unpacker,
                   {tools.unpackSwitch, bagName, kScratchDirectory, "G0*.*", "Q*.*"})) {
    result = BagHandling::ProgramNotStarted;
  }

  if (platform.changeDirectory(kScratchDirectory)) {
    const BagHandling inner = scanBags(walk, static_cast<uint16_t>(level + 1), bagName);
    platform.changeDirectory("..");
    if (inner != BagHandling::Complete) result = BagHandling::ProgramNotStarted;
  }

  if (kind == PackerKind::Arc) {
    raise(walk.statistics.arcGBags);
  } else {
    raise(walk.statistics.zipGBags);
  }

  if (!runSilenced(walk, level, tools.packer, {tools.packSwitch, bagName, kScratchFiles})) {
    result = BagHandling::ProgramNotStarted;
  }
  platform.removeDirectory(kScratchDirectory);
  return result;
}

}  // namespace zem
