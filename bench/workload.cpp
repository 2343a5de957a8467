/*
 * Makes the benchmarks' input: Q bags full of invented messages, a small node directory, and G
 * bags that are either packed from such Q bags or empty archives. benchMessage writes one message
 * from the word lists, and both benchQBag and writeLargeQBag string such messages together behind
 * two encoded head lines. writeNodeSkeleton makes the directories, \MAILOUT among them, and so
 * comes before the functions that put bags there; writeDatabaseForMailout lists what it finds
 * there and so comes last. The text is drawn from seeded generators, so the same arguments give
 * the same Q bags.
 */
#include "workload.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "bagkit/bagkit.h"
#include "common/text.h"
#include "io/text_stream.h"
#include "nodekit/bag_workshop.h"
#include "nodekit/node_files.h"
#include "nodekit/node_programs.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"

namespace zem::bench {

namespace {

constexpr bagkit::Key kKey = {0x5A, 0xC3};
// Where the node kit packs the G bags, on the benchmark's drive beside the node.
constexpr char kKitScratch[] = "\\NODEKIT";
constexpr std::string_view kHeaderText = "250/1";

constexpr std::array<std::string_view, 12> kPeople = {
    "Ann Baker", "Bill Carter", "Carla Diaz", "Dave Evans",  "Erik Foster", "Fay Gordon",
    "Gus Hale",  "Helen Irwin", "Ivan Jones", "Jill Knight", "Ken Lowe",    "Lisa Moore",
};

constexpr std::array<std::string_view, 10> kSubjects = {
    "Modem init strings", "Echomail routing", "New node list", "Hard disk for sale",
    "Net 251 gateway",    "Sysop meeting",    "Door games",    "Baud rates again",
    "Packer versions",    "Lost mail",
};

constexpr std::array<std::string_view, 48> kWords = {
    "the",    "mail", "node",   "net",   "bag",      "modem",  "gateway", "route",
    "night",  "poll", "sysop",  "board", "callers",  "week",   "echo",    "area",
    "packer", "disk", "baud",   "line",  "through",  "again",  "before",  "after",
    "with",   "from", "which",  "there", "nobody",   "every",  "second",  "Tuesday",
    "works",  "fine", "answer", "error", "transfer", "zmodem", "upload",  "files",
    "is",     "a",    "to",     "and",   "of",       "it",     "we",      "you",
};

// The old route lines of messages 1, 6, 11, ...: every case the tracer tells apart, with
// this node 250/7 and the bag's node in between.
constexpr std::array<std::string_view, 8> kOldRoutes = {
    " QRoute: 250/1m14 250/7",
    " QRoute: 250/1m14 250/5",
    " QRoute: 250/1m14 250/7su20 250/3",
    " QRoute: 250/1m14 250/7su20 250/4",
    " QRoute: 250/3",
    " Q\xC7\xAA: 250/1m14 250/7",
    " QRoute: 251/3tu2 252/9w23 253/1th4 250/1m14 250/7",
    "",  // none: the tracer starts a route
};

class Random {
 public:
  // With seed 0 the + 1 gives state 1; from state 0 the shifts would never get away.
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t state_;
};

std::string textLine(Random& random) {
  // The aim is 30 to 77 characters, but the loop stops only after a whole word, so with an
  // 8-letter word and the full stop a line can reach 86.
  const size_t width = 30 + random.below(48);
  std::string line;
  if (random.below(6) == 0) line = " > ";
  while (line.size() < width) {
    if (!line.empty() && line.back() != ' ') line += ' ';
    line += kWords[random.below(kWords.size())];
  }
  if (random.below(3) == 0) line += '.';
  return line;
}

// Message `ordinal` (1-based) of a bag.
std::string benchMessage(Random& random, uint32_t ordinal) {
  // The draws share one generator, so a change to their number or order here alters the rest of
  // the bag.
  bagkit::BagMessage m;
  const size_t from = random.below(kPeople.size());
  const size_t to = random.below(kPeople.size());
  m.firstLine = "From: " + std::string(kPeople[from]) + "  To: " + std::string(kPeople[to]) +
                "  Subj: " + std::string(kSubjects[random.below(kSubjects.size())]);
  if (ordinal % 5 == 1) {
    // Messages 1, 6 and 11 take entries 0, 1 and 2; message 36 takes entry 7, the empty one, and
    // 41 starts over at 0.
    const std::string_view route = kOldRoutes[(ordinal / 5) % kOldRoutes.size()];
    if (!route.empty()) m.headLines.emplace_back(route);
  }
  m.bodyStartText = random.below(2) == 0 ? "Hello all," : "Hi " + std::string(kPeople[to]) + ",";
  const uint32_t lines = 6 + random.below(20);
  for (uint32_t i = 0; i < lines; ++i) {
    // About one line in seven is blank, and for it textLine draws nothing.
    m.textLines.push_back(random.below(7) == 0 ? std::string() : textLine(random));
  }
  m.textLines.emplace_back(kPeople[from]);
  m.textLines.emplace_back("--- GT Power");
  m.textLines.emplace_back(" * Origin: The Bench Board (250/1)");
  return bagkit::buildMessage(m);
}

}  // namespace

// The remainder keeps the number to six digits and the name to eight characters and three: 1234567
// gives G0234567.001, the same as 234567, so the numbers used in one directory must span less than
// a million.
std::string gbagName(uint32_t n) {
  char name[16];
  std::snprintf(name, sizeof name, "G0%06u.001", static_cast<unsigned>(n % 1000000u));
  return name;
}

// The first number stands only in the head; the messages are built without it and depend on seed
// and position alone.
std::string benchQBag(uint32_t seed, uint32_t messages, uint16_t firstNumber) {
  Random random(seed);
  std::string bag = bagkit::encodeBagHeaderLine(kKey, kHeaderText);
  bag += bagkit::encodeNumberLine(kKey, firstNumber);
  for (uint32_t i = 1; i <= messages; ++i) bag += benchMessage(random, i);
  return bag;
}

bool writeLargeQBag(FileSystem& files, const std::string& dosPath, uint64_t targetBytes,
                    uint64_t& messages, std::string& error) {
  std::unique_ptr<File> file = files.open(dosPath, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!file) {
    error = "cannot create " + inQuotes(dosPath) + ": " + describeIoError(files.lastError());
    return false;
  }
  bool written = false;
  {
    // The writer lives only in this block, so that it is flushed and gone before the file is
    // closed.
    BufferedWriter out(*file, 1 << 20);
    Random random(1997);
    std::string head = bagkit::encodeBagHeaderLine(kKey, kHeaderText);
    head += bagkit::encodeNumberLine(kKey, 1);
    out.write(head);
    uint64_t size = head.size();
    messages = 0;
    // Stops at the first message that reaches the target, so the file can exceed it by part of a
    // message. Building one at a time keeps memory use small.
    while (size < targetBytes && out.ok()) {
      const std::string message = benchMessage(random, static_cast<uint32_t>(messages + 1));
      out.write(message);
      size += message.size();
      ++messages;
    }
    written = out.flush();
  }
  if (!written || !file->close()) {
    error = "cannot write " + inQuotes(dosPath) + ": " + describeIoError(file->lastError());
    return false;
  }
  return true;
}

bool writeNodeSkeleton(FileSystem& files, std::string& error) {
  files.makeDirectory("\\GT");
  files.makeDirectory("\\GT\\LOGS");
  files.makeDirectory("\\MAILOUT");
  char schedule[64];
  std::snprintf(schedule, sizeof schedule, "NET=%u\r\nNODE=%u\r\n",
                static_cast<unsigned>(kBenchOwnAddress >> 16),
                static_cast<unsigned>(kBenchOwnAddress & 0xFFFFu));
  return writeWholeFile(files, "\\GT\\SCHEDULE.BBS", schedule, error) &&
         writeWholeFile(files, "\\GT\\GT.CNF", "LO=\\GT\\LOGS\r\n", error);
}

bool writeZipNode(FileSystem& files, uint32_t gbags, uint32_t qbagsEach, uint32_t messagesEach,
                  std::string& error) {
  const std::optional<std::string> mailout = files.hostPath("\\MAILOUT");
  const std::optional<std::string> scratch = files.hostPath(kKitScratch);
  if (!mailout || !scratch) {
    error = "no \"\\MAILOUT\"";
    return false;
  }
  // The packer is found along PATH and given host paths.
  PosixPlatform host("/");
  PosixProgramRunner runner(host);
  ProgramOptions options;
  options.stdinFromNull = true;
  options.stderrToNull = true;
  nodekit::ProgramsByName programs(runner, options);
  nodekit::BagWorkshop workshop(*scratch, programs);
  bool ok = true;
  // A bag that fails ends the loop but not the function, so the scratch directory is removed
  // either way.
  for (uint32_t g = 1; ok && g <= gbags; ++g) {
    std::vector<nodekit::Member> members;
    for (uint32_t q = 1; q <= qbagsEach; ++q) {
      char name[16];
      // Bag 3, member 7 gives Q0000307.001. Above 100 members the names run into the next bag's:
      // member 101 of bag 1 is named like member 1 of bag 2.
      std::snprintf(name, sizeof name, "Q%07u.001", static_cast<unsigned>(g * 100 + q));
      // Each member gets a seed of its own as long as there are at most 1000 to a bag: bag 3,
      // member 7 has seed 3007 and first number 157.
      const std::string plain =
          benchQBag(g * 1000 + q, messagesEach, static_cast<uint16_t>(g * 50 + q));
      members.push_back({name, nodekit::squeezedBag(plain, name)});
    }
    const std::string bag = gbagName(g);
    std::string why;
    if (!workshop.packGBag(PackerKind::Zip, *mailout + "/" + bag, members, 0, why)) {
      error = "PKZIP.EXE could not pack " + inQuotes(bag);
      ok = false;
    }
  }
  files.removeTree(kKitScratch);
  return ok;
}

bool writeTinyGBags(FileSystem& files, uint32_t first, uint32_t last, std::string& error) {
  const std::string emptyZip = nodekit::emptyZipArchive();
  // Straight on the host: a DOS name that is new to a directory costs the platform a look
  // through the directory for another spelling of it, which for 100,000 new files would be
  // most of the work of making them.
  const std::optional<std::string> mailout = files.hostPath("\\MAILOUT");
  if (!mailout) {
    error = "no \"\\MAILOUT\"";
    return false;
  }
  for (uint32_t n = first; n <= last; ++n) {
    const std::string path = *mailout + "/" + gbagName(n);
    std::ofstream file(path, std::ios::binary);
    file << emptyZip;
    // Flushed here because the destructor would close the file without telling of a failed write.
    if (!file.flush()) {
      error = "cannot write " + inQuotes(path);
      return false;
    }
  }
  return true;
}

bool writeDatabaseForMailout(FileSystem& files, std::string& error) {
  std::vector<DirEntry> found;
  // The pattern takes in the names gbagName makes. If nothing matches, the database is still
  // written, from an empty list.
  files.findFiles("\\MAILOUT\\G0*.*", found);
  return writeWholeFile(files, "\\GT\\LOGS\\ZEMTRACK.DAT", nodekit::databaseOf(found), error);
}

}  // namespace zem::bench
