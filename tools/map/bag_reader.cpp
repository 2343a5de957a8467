#include "map/bag_reader.h"

#include <memory>
#include <optional>

#include "common/packer_kind.h"
#include "common/text.h"
#include "packers/archiver.h"
#include "platform/companion_interrupts.h"
#include "platform/dos_rules.h"
#include "platform/program_end.h"
#include "qbag/bag_stream.h"
#include "qbag/cycle.h"
#include "qbag/tracer.h"
#include "route/route_line.h"
#include "walk/gbag.h"

namespace zem::map {

namespace {

constexpr char kUnpackDirectory[] = "$";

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

bool isBagName(std::string_view name) {
  return matchesDosPattern("G0*.*", name) || matchesDosPattern("Q*.*", name);
}

// The name under which a bag's copy is handed to a program: its own when it is a DOS name
// with an extension (an unpacker would add one to a name without), else a made-up one.
std::string copyNameFor(const std::string& path, const char* fallback) {
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (isValid83Name(name) && name.find('.') != std::string::npos) return toAsciiUpper(name);
  return fallback;
}

}  // namespace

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

BagReader::BagReader(Platform& platform, ProgramRunner& programs, RouteMap& map,
                     std::string scratchDirectory)
    : platform_(platform), programs_(programs), map_(map), scratch_(std::move(scratchDirectory)) {}

std::string BagReader::nameOnDisk(const std::string& directory, const std::string& name) {
  const std::optional<std::string> host = platform_.hostPath(join(directory, name));
  return host ? lastComponent(*host) : name;
}

ReadStatus BagReader::fail(const std::string& text) {
  problems_.push_back(text);
  return ReadStatus::Failed;
}

ReadStatus BagReader::readInput(const std::string& hostPath, const std::string& label) {
  const std::string& shown = label.empty() ? hostPath : label;
  std::unique_ptr<File> probe = platform_.open(hostPath, OpenMode::Read, ShareMode::DenyNone);
  if (!probe) {
    if (platform_.lastError() == IoError::IsADirectory) return readDirectory(hostPath, shown);
    return fail("cannot read " + inQuotes(shown) + ": " + describeIoError(platform_.lastError()));
  }
  probe.reset();
  return readFile(hostPath, shown, 0);
}

ReadStatus BagReader::readDirectory(const std::string& path, const std::string& label) {
  std::vector<DirEntry> entries;
  if (!platform_.findFiles(join(path, "*.*"), entries) &&
      platform_.lastError() != IoError::NotFound) {
    return fail("cannot list " + inQuotes(label) + ": " + describeIoError(platform_.lastError()));
  }
  ReadStatus status = ReadStatus::Read;
  for (const DirEntry& entry : entries) {
    if (!isBagName(entry.name)) continue;
    const std::string onDisk = nameOnDisk(path, entry.name);
    const ReadStatus one = readFile(join(path, onDisk), join(label, onDisk), 0);
    if (one == ReadStatus::Interrupted) return one;
    if (one == ReadStatus::Failed) status = one;
  }
  return status;
}

ReadStatus BagReader::readFile(const std::string& path, const std::string& label, int nesting) {
  if (pendingInterrupt() != 0) return ReadStatus::Interrupted;
  std::unique_ptr<File> file = platform_.open(path, OpenMode::Read, ShareMode::DenyNone);
  if (!file) {
    return fail("cannot read " + inQuotes(label) + ": " + describeIoError(platform_.lastError()));
  }
  std::string first(2, '\0');
  size_t have = 0;
  while (have < first.size()) {
    const int64_t got = file->read(&first[have], first.size() - have);
    if (got < 0) {
      return fail("cannot read " + inQuotes(label) + ": " + describeIoError(file->lastError()));
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  first.resize(have);
  file.reset();

  switch (const BagKind kind = bagKindOf(first)) {
    case BagKind::ZipGBag:
    case BagKind::ArcGBag:
      return readGBag(path, label, kind, nesting);
    case BagKind::SqueezedQBag:
      return readSqueezedQBag(path, label);
    case BagKind::PlainQBag:
    case BagKind::Directory:
      break;
  }
  return readPlainQBag(path, label);
}

std::string BagReader::makeWorkDirectory(const std::string& label) {
  const std::string work = join(scratch_, std::to_string(++nextWork_));
  if (!platform_.makeDirectory(work)) {
    fail("cannot read " + inQuotes(label) + ": cannot make " + inQuotes(work) + ": " +
         describeIoError(platform_.lastError()));
    return {};
  }
  return work;
}

bool BagReader::runIn(const std::string& directory, const char* program,
                      const std::vector<std::string>& args, const std::string& what,
                      const std::string& label) {
  const std::optional<std::string> home = platform_.saveCurrentDirectory();
  if (!home || !platform_.changeDirectory(directory)) {
    fail("cannot " + what + " " + inQuotes(label) + ": cannot change to " + inQuotes(directory) +
         ": " + describeIoError(platform_.lastError()));
    return false;
  }
  ProgramOptions options;
  options.stdinFromNull = true;
  std::string discarded;
  options.capturedStdout = &discarded;
  const ProgramResult result = programs_.runProgramWith(program, args, options);
  platform_.returnToDirectory(*home);
  if (result.succeeded()) return true;
  std::string how = howProgramEnded(program, result);
  if (!result.started) how += " (not found along PATH?)";
  fail("cannot " + what + " " + inQuotes(label) + ": " + how);
  return false;
}

ReadStatus BagReader::readGBag(const std::string& path, const std::string& label, BagKind kind,
                               int nesting) {
  if (nesting >= kMaxGBagNesting) {
    return fail("cannot unpack " + inQuotes(label) + ": G bags nested more than " +
                std::to_string(kMaxGBagNesting) + " deep");
  }
  const bool zip = kind == BagKind::ZipGBag;
  const GBagTools tools = toolsFor(zip ? PackerKind::Zip : PackerKind::Arc);
  const std::string work = makeWorkDirectory(label);
  if (work.empty()) return ReadStatus::Failed;

  ReadStatus status = ReadStatus::Read;
  const std::string copyName = copyNameFor(path, zip ? "G0BAG.ZIP" : "G0BAG.ARC");
  std::string error;
  if (!copyFile(platform_, path, join(work, copyName), error)) {
    status = fail("cannot read " + inQuotes(label) + ": " + error);
  } else if (!platform_.makeDirectory(join(work, kUnpackDirectory))) {
    status = fail("cannot unpack " + inQuotes(label) + ": cannot make " +
                  inQuotes(join(work, kUnpackDirectory)) + ": " +
                  describeIoError(platform_.lastError()));
  } else if (!runIn(work, tools.unpacker,
                    {tools.unpackSwitch, copyName, kUnpackDirectory, "G0*.*", "Q*.*"}, "unpack",
                    label)) {
    status = ReadStatus::Failed;
  } else if (pendingInterrupt() != 0) {
    status = ReadStatus::Interrupted;
  } else {
    const std::string unpacked = join(work, kUnpackDirectory);
    std::vector<DirEntry> members;
    platform_.findFiles(join(unpacked, "*.*"), members);
    for (const DirEntry& member : members) {
      if (!isBagName(member.name)) continue;
      const std::string onDisk = nameOnDisk(unpacked, member.name);
      const ReadStatus one = readFile(join(unpacked, onDisk), label + " > " + onDisk, nesting + 1);
      if (one == ReadStatus::Interrupted) {
        status = one;
        break;
      }
      if (one == ReadStatus::Failed) status = one;
    }
  }
  platform_.removeTree(work);
  return status;
}

ReadStatus BagReader::readSqueezedQBag(const std::string& path, const std::string& label) {
  const std::string work = makeWorkDirectory(label);
  if (work.empty()) return ReadStatus::Failed;
  ReadStatus status = ReadStatus::Read;
  const std::string copyName = copyNameFor(path, "QBAG.SQZ");
  std::string error;
  if (!copyFile(platform_, path, join(work, copyName), error)) {
    status = fail("cannot read " + inQuotes(label) + ": " + error);
  } else if (!runIn(work, kSqueezerName, {"U", copyName, kCycleInputName}, "unsqueeze", label)) {
    status = ReadStatus::Failed;
  } else if (pendingInterrupt() != 0) {
    status = ReadStatus::Interrupted;
  } else {
    status = readPlainQBag(join(work, kCycleInputName), label);
  }
  platform_.removeTree(work);
  return status;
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
      if (pendingInterrupt() != 0) return ReadStatus::Interrupted;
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
