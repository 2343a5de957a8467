#include "map/bag_reader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "archive/archive_directory.h"
#include "common/packer_kind.h"
#include "common/text.h"
#include "io/temporary_tree.h"
#include "packers/archiver.h"
#include "platform/dos_rules.h"
#include "platform/program_end.h"
#include "qbag/bag_stream.h"
#include "qbag/cycle.h"
#include "qbag/tracer.h"
#include "route/route_line.h"
#include "walk/gbag_kind.h"
#include "walk/scratch.h"

namespace zem::map {

namespace {

constexpr char kUnpackDirectory[] = "$";
constexpr size_t kNoBag = static_cast<size_t>(-1);

std::string join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name under which a bag's copy is handed to a program: its own when it is a DOS name
// with an extension (an unpacker would add one to a name without), else a made-up one.
std::string copyNameFor(const std::string& path, const char* fallback) {
  const std::string name = lastComponent(path);
  if (isValid83Name(name) && name.find('.') != std::string::npos) return toAsciiUpper(name);
  return fallback;
}

const char* copyFallbackFor(BagKind kind) {
  return kind == BagKind::ArcGBag ? "G0BAG.ARC" : "G0BAG.ZIP";
}

PackerKind packerKindOf(BagKind kind) {
  return kind == BagKind::ArcGBag ? PackerKind::Arc : PackerKind::Zip;
}

// The name of a listed entry as it is on disk (the search gives it in upper case), so that
// the routes' sources name files that exist.
std::string nameOnDisk(FileSystem& files, const std::string& directory, const std::string& name) {
  const std::optional<std::string> host = files.hostPath(join(directory, name));
  return host ? lastComponent(*host) : name;
}

// The kind of the file by its first bytes; false with `failure` set when it cannot be read.
bool readKind(FileSystem& files, const std::string& path, const std::string& label, BagKind& kind,
              std::string& failure) {
  std::unique_ptr<File> file = files.open(path, OpenMode::Read, ShareMode::DenyNone);
  if (!file) {
    failure = "cannot read " + inQuotes(label) + ": " + describeIoError(files.lastError());
    return false;
  }
  std::string first(2, '\0');
  size_t have = 0;
  while (have < first.size()) {
    const int64_t got = file->read(&first[have], first.size() - have);
    if (got < 0) {
      failure = "cannot read " + inQuotes(label) + ": " + describeIoError(file->lastError());
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  first.resize(have);
  kind = bagKindOf(first);
  return true;
}

bool isGBag(BagKind kind) {
  return kind == BagKind::ZipGBag || kind == BagKind::ArcGBag;
}

// What an unpacker wrote, held against the directory read before it ran: every member that
// it takes by a plain name came out, and every bag that came out is a member, of a size its
// directory gives. Empty when that holds; else why the bag cannot be read.
std::string unpackedAgainstDirectory(const std::vector<ArchiveMember>& directory,
                                     const std::vector<DirEntry>& files, const char* unpacker) {
  struct Expected {
    std::vector<uint64_t> sizes;  // of every member that DOS takes for this name
    bool required = false;
    bool seen = false;
  };
  std::map<std::string, Expected> expected;  // by the upper-case name DOS gives it
  for (const ArchiveMember& member : directory) {
    const std::string_view base = memberBaseName(member.name);
    if (!matchesUnpackedPatterns(base)) continue;
    Expected& entry = expected[toAsciiUpper(base)];
    entry.sizes.push_back(member.unpackedSize);
    // One stored with a path, as a link or encrypted an unpacker may pass over (the
    // stand-ins do); a plain member it must not.
    entry.required = entry.required || (base.size() == member.name.size() && isValid83Name(base) &&
                                        !member.link && !member.encrypted);
  }
  for (const DirEntry& file : files) {
    if (!matchesUnpackedPatterns(file.name)) continue;
    const auto found = expected.find(file.name);
    if (found == expected.end()) {
      return std::string(unpacker) + " wrote " + inQuotes(file.name) +
             ", which the bag's directory does not hold";
    }
    const std::vector<uint64_t>& sizes = found->second.sizes;
    if (std::find(sizes.begin(), sizes.end(), file.fileSize) == sizes.end()) {
      return inQuotes(file.name) + " came out as " + std::to_string(file.fileSize) +
             " bytes, the bag's directory gives " + std::to_string(sizes.front());
    }
    found->second.seen = true;
  }
  for (const auto& [name, entry] : expected) {
    if (entry.required && !entry.seen) return std::string(unpacker) + " left out " + inQuotes(name);
  }
  return {};
}

}  // namespace

// The tree of a G bag of an input: it and every G bag that came out of it at any level, in
// the order the survey met them (the input's bag first), each in a work directory of its own
// inside `root`.
struct BagReader::GBagTree {
  struct Member {
    std::string name;  // as it is on disk
    BagKind kind = BagKind::PlainQBag;
    size_t gbag = kNoBag;  // for a G bag: its place in `bags`
    std::string failure;   // when it could not be read
  };
  struct Bag {
    std::string label;
    std::string work;  // holds the bag as copyName and "$" with what came out of it
    std::string copyName;
    BagKind kind = BagKind::ZipGBag;
    int nesting = 0;  // 0 for the input's bag
    std::vector<ArchiveMember> directory;
    std::vector<Member> members;  // the bags that came out, in the order of the search
    std::string failure;          // why it cannot be read, said when the reading reaches it
  };

  std::string root;
  GBagBudget budget;
  std::vector<Bag> bags;
};

BagKind bagKindOf(std::string_view firstBytes) {
  const auto byte = [&](size_t i) {
    return i < firstBytes.size() ? static_cast<unsigned char>(firstBytes[i]) : -1;
  };
  if (firstBytes.empty()) return BagKind::PlainQBag;
  if (byte(0) == 0x76 && byte(1) == 0xFF) return BagKind::SqueezedQBag;
  if (byte(0) == 'P' && byte(1) == 'K') return BagKind::ZipGBag;
  if (gbagKindOfFirstBytes(firstBytes) == PackerKind::Arc) return BagKind::ArcGBag;
  return BagKind::PlainQBag;
}

bool listInputBags(FileSystem& files, const std::string& hostPath, const std::string& label,
                   std::vector<InputBag>& bags, std::string& problem) {
  if (files.open(hostPath, OpenMode::Read, ShareMode::DenyNone)) {
    bags.push_back({hostPath, label});
    return true;
  }
  if (files.lastError() != IoError::IsADirectory) {
    problem = "cannot read " + inQuotes(label) + ": " + describeIoError(files.lastError());
    return false;
  }
  std::vector<DirEntry> entries;
  if (!files.findFiles(join(hostPath, "*.*"), entries) && files.lastError() != IoError::NotFound) {
    problem = "cannot list " + inQuotes(label) + ": " + describeIoError(files.lastError());
    return false;
  }
  for (const DirEntry& entry : entries) {
    if (!matchesUnpackedPatterns(entry.name)) continue;
    const std::string onDisk = nameOnDisk(files, hostPath, entry.name);
    bags.push_back({join(hostPath, onDisk), join(label, onDisk)});
  }
  return true;
}

BagReader::BagReader(Platform& platform, ProgramRunner& programs, RouteMap& map,
                     std::string scratchDirectory, GBagLimits limits)
    : platform_(platform),
      programs_(programs),
      map_(map),
      scratch_(std::move(scratchDirectory)),
      limits_(limits) {}

ReadStatus BagReader::fail(const std::string& text) {
  problems_.push_back(text);
  return ReadStatus::Failed;
}

ReadStatus BagReader::readInput(const std::string& hostPath, const std::string& label) {
  std::vector<InputBag> bags;
  std::string problem;
  if (!listInputBags(platform_, hostPath, label.empty() ? hostPath : label, bags, problem)) {
    return fail(problem);
  }
  ReadStatus status = ReadStatus::Read;
  for (const InputBag& bag : bags) {
    const ReadStatus one = readBag(bag.path, bag.label);
    if (one == ReadStatus::Interrupted) return one;
    if (one == ReadStatus::Failed) status = one;
  }
  return status;
}

ReadStatus BagReader::readBag(const std::string& path, const std::string& label) {
  if (platform_.pendingInterrupt() != 0) return ReadStatus::Interrupted;
  BagKind kind = BagKind::PlainQBag;
  std::string failure;
  if (!readKind(platform_, path, label, kind, failure)) return fail(failure);
  if (isGBag(kind)) return readGBag(path, label, kind);
  if (kind == BagKind::SqueezedQBag) return readSqueezedQBag(path, label);
  return readPlainQBag(path, label);
}

std::string BagReader::makeWorkDirectory(const std::string& label, std::string& failure) {
  const std::string work = join(scratch_, std::to_string(++nextWork_));
  if (!platform_.makeDirectory(work)) {
    failure = "cannot read " + inQuotes(label) + ": cannot make " + inQuotes(work) + ": " +
              describeIoError(platform_.lastError());
    return {};
  }
  return work;
}

bool BagReader::runIn(const std::string& directory, const char* program,
                      const std::vector<std::string>& args, const std::string& what,
                      const std::string& label, std::string& failure) {
  ProgramOptions options;
  options.stdinFromNull = true;
  std::string discarded;
  options.capturedStdout = &discarded;
  options.workingDirectory = directory;
  const ProgramResult result = programs_.runProgramWith(program, args, options);
  if (result.succeeded()) return true;
  std::string how = howProgramEnded(program, result);
  if (!result.started) how += " (not found along PATH, nor beside zemtrack-map?)";
  failure = "cannot " + what + " " + inQuotes(label) + ": " + how;
  return false;
}

ReadStatus BagReader::readGBag(const std::string& path, const std::string& label, BagKind kind) {
  std::string failure;
  const std::string root = makeWorkDirectory(label, failure);
  if (root.empty()) return fail(failure);
  const TemporaryTree removed(platform_, root);

  GBagTree tree;
  tree.root = root;
  tree.budget = {label, limits_.maxBags, limits_.maxUnpackedBytes};
  GBagTree::Bag top;
  top.label = label;
  top.work = join(root, "1");
  top.copyName = copyNameFor(path, copyFallbackFor(kind));
  top.kind = kind;
  if (!platform_.makeDirectory(top.work)) {
    return fail("cannot read " + inQuotes(label) + ": cannot make " + inQuotes(top.work) + ": " +
                describeIoError(platform_.lastError()));
  }
  std::string error;
  if (!copyFile(platform_, path, join(top.work, top.copyName), error)) {
    return fail("cannot read " + inQuotes(label) + ": " + error);
  }
  tree.bags.push_back(std::move(top));

  GBagLimit limit = GBagLimit::Nesting;
  bool interrupted = false;
  if (!countContents(tree, 0, limit)) {
    return fail("cannot unpack " + inQuotes(label) + ": " + describeGBagLimit(limits_, limit));
  }
  if (!surveyTree(tree, interrupted)) {
    return interrupted ? ReadStatus::Interrupted : ReadStatus::Failed;
  }
  return readTreeBag(tree, 0);
}

bool BagReader::countContents(GBagTree& tree, size_t index, GBagLimit& limit) {
  GBagTree::Bag& bag = tree.bags[index];
  GBagBudget& budget = tree.budget;
  if (bag.nesting >= limits_.maxNesting) {
    limit = GBagLimit::Nesting;
    return false;
  }
  ArchiveDirectory directory;
  uint64_t bytes = 0;
  switch (holdAgainst(platform_, join(bag.work, bag.copyName), packerKindOf(bag.kind), budget,
                      directory, bytes)) {
    case Held::Within:
      break;
    case Held::PastBags:
      limit = GBagLimit::Bags;
      return false;
    case Held::PastBytes:
      limit = GBagLimit::UnpackedBytes;
      return false;
    case Held::NotRead:
      bag.failure = "cannot read " + inQuotes(bag.label) + ": " + directory.problem;
      return true;
  }
  bag.directory = std::move(directory.members);
  return true;
}

bool BagReader::unpackTreeBag(GBagTree& tree, size_t index, std::vector<DirEntry>& files) {
  GBagTree::Bag& bag = tree.bags[index];
  const GBagTools tools = toolsFor(packerKindOf(bag.kind));
  const std::string unpacked = join(bag.work, kUnpackDirectory);
  if (!platform_.makeDirectory(unpacked)) {
    bag.failure = "cannot unpack " + inQuotes(bag.label) + ": cannot make " + inQuotes(unpacked) +
                  ": " + describeIoError(platform_.lastError());
    return false;
  }
  if (!runIn(bag.work, tools.unpacker,
             {tools.unpackSwitch, bag.copyName, kUnpackDirectory, "G0*.*", "Q*.*"}, "unpack",
             bag.label, bag.failure)) {
    return false;
  }
  if (!platform_.findFiles(join(unpacked, "*.*"), files) &&
      platform_.lastError() != IoError::NotFound) {
    bag.failure = "cannot list " + inQuotes(bag.label + " > " + kUnpackDirectory) + ": " +
                  describeIoError(platform_.lastError());
    return false;
  }
  const std::string mismatch = unpackedAgainstDirectory(bag.directory, files, tools.unpacker);
  if (!mismatch.empty()) {
    bag.failure = "cannot unpack " + inQuotes(bag.label) + ": " + mismatch;
    return false;
  }
  return true;
}

bool BagReader::surveyTree(GBagTree& tree, bool& interrupted) {
  // Grows while it is walked: every G bag that comes out is put at its end.
  for (size_t index = 0; index < tree.bags.size(); ++index) {
    if (platform_.pendingInterrupt() != 0) {
      interrupted = true;
      return false;
    }
    if (!tree.bags[index].failure.empty()) continue;
    std::vector<DirEntry> files;
    if (!unpackTreeBag(tree, index, files)) {
      // Whatever came out goes now; the failure is said in its place among the bags.
      platform_.removeTree(tree.bags[index].work);
      continue;
    }
    const std::string label = tree.bags[index].label;
    const std::string unpacked = join(tree.bags[index].work, kUnpackDirectory);
    const int nesting = tree.bags[index].nesting + 1;
    std::vector<GBagTree::Member> members;
    for (const DirEntry& file : files) {
      if (!matchesUnpackedPatterns(file.name)) continue;
      GBagTree::Member member;
      member.name = nameOnDisk(platform_, unpacked, file.name);
      const std::string path = join(unpacked, member.name);
      const std::string memberLabel = label + " > " + member.name;
      if (readKind(platform_, path, memberLabel, member.kind, member.failure) &&
          isGBag(member.kind)) {
        GBagTree::Bag inner;
        inner.label = memberLabel;
        inner.work = join(tree.root, std::to_string(tree.bags.size() + 1));
        inner.copyName = copyNameFor(member.name, copyFallbackFor(member.kind));
        inner.kind = member.kind;
        inner.nesting = nesting;
        if (!platform_.makeDirectory(inner.work)) {
          inner.failure = "cannot read " + inQuotes(memberLabel) + ": cannot make " +
                          inQuotes(inner.work) + ": " + describeIoError(platform_.lastError());
        } else if (!platform_.rename(path, join(inner.work, inner.copyName))) {
          inner.failure = "cannot read " + inQuotes(memberLabel) + ": cannot move it to " +
                          inQuotes(inner.work) + ": " + describeIoError(platform_.lastError());
        }
        member.gbag = tree.bags.size();
        tree.bags.push_back(std::move(inner));
        GBagLimit limit = GBagLimit::Nesting;
        if (tree.bags.back().failure.empty() && !countContents(tree, member.gbag, limit)) {
          problems_.push_back("cannot unpack " + inQuotes(tree.bags.front().label) + ": " +
                              describeGBagLimit(limits_, limit));
          return false;
        }
      }
      members.push_back(std::move(member));
    }
    tree.bags[index].members = std::move(members);
  }
  return true;
}

ReadStatus BagReader::readTreeBag(GBagTree& tree, size_t index) {
  const GBagTree::Bag& bag = tree.bags[index];
  if (!bag.failure.empty()) return fail(bag.failure);
  const std::string unpacked = join(bag.work, kUnpackDirectory);
  ReadStatus status = ReadStatus::Read;
  for (const GBagTree::Member& member : bag.members) {
    const std::string path = join(unpacked, member.name);
    const std::string label = bag.label + " > " + member.name;
    ReadStatus one = ReadStatus::Read;
    if (!member.failure.empty()) {
      one = fail(member.failure);
    } else if (member.gbag != kNoBag) {
      one = readTreeBag(tree, member.gbag);
    } else if (platform_.pendingInterrupt() != 0) {
      one = ReadStatus::Interrupted;
    } else if (member.kind == BagKind::SqueezedQBag) {
      one = readSqueezedQBag(path, label);
    } else {
      one = readPlainQBag(path, label);
    }
    if (one == ReadStatus::Interrupted) return one;
    if (one == ReadStatus::Failed) status = one;
  }
  // Its space comes back as soon as it has been read.
  platform_.removeTree(bag.work);
  return status;
}

ReadStatus BagReader::readSqueezedQBag(const std::string& path, const std::string& label) {
  std::string failure;
  const std::string work = makeWorkDirectory(label, failure);
  if (work.empty()) return fail(failure);
  const TemporaryTree removed(platform_, work);
  const std::string copyName = copyNameFor(path, "QBAG.SQZ");
  std::string error;
  if (!copyFile(platform_, path, join(work, copyName), error)) {
    return fail("cannot read " + inQuotes(label) + ": " + error);
  }
  if (!runIn(work, kSqueezerName, {"U", copyName, kCycleInputName}, "unsqueeze", label, failure)) {
    return fail(failure);
  }
  if (platform_.pendingInterrupt() != 0) return ReadStatus::Interrupted;
  return readPlainQBag(join(work, kCycleInputName), label);
}

ReadStatus BagReader::readPlainQBag(const std::string& path, const std::string& label) {
  std::unique_ptr<File> file = platform_.open(path, OpenMode::Read, ShareMode::DenyNone);
  if (!file) {
    return fail("cannot read " + inQuotes(label) + ": " + describeIoError(platform_.lastError()));
  }
  BagStream bag(*file, nullptr);
  BagHead head;
  if (!bag.readHead(head)) {
    if (bag.failed()) {
      return fail("cannot read " + inQuotes(label) + ": " + describeIoError(file->lastError()));
    }
    return fail("cannot read " + inQuotes(label) + ": not a Q bag (no bag header line)");
  }
  uint16_t messageNumber = head.firstMessageNumber;

  // The tracer's message: from its first line to the line that begins with 13h. Of several
  // route lines in one message the last counts, as the tracer takes it.
  bool inMessage = false;
  std::optional<std::string> routeText;
  auto endMessage = [&]() {
    if (routeText) map_.addRoute(readRoute(*routeText, RouteSource{label, messageNumber}));
    routeText.reset();
    inMessage = false;
    messageNumber = static_cast<uint16_t>(messageNumber + 1u);
  };
  std::string_view line;
  while (bag.nextLine(line)) {
    if (!inMessage) {
      if (platform_.pendingInterrupt() != 0) return ReadStatus::Interrupted;
      inMessage = true;
      map_.addMessage();
    }
    if (std::optional<std::string_view> text = routeTextOf(line)) routeText.emplace(*text);
    if (!line.empty() && line[0] == kMessageEnd) endMessage();
  }
  // A message that the end of the bag cuts short still shows where it has been.
  if (inMessage) endMessage();
  if (bag.failed()) {
    return fail("cannot read " + inQuotes(label) + ": " + describeIoError(file->lastError()));
  }
  return ReadStatus::Read;
}

}  // namespace zem::map
