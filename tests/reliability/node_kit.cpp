#include "reliability/node_kit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <system_error>

#include "bagdb/bagdb.h"
#include "nodekit/stand_ins.h"
#include "posix/posix_platform.h"
#include "qbag/bag_stream.h"
#include "route/route_line.h"
#include "samplenode/sample_node.h"
#include "support/memory_file.h"

namespace zem::reliability {

namespace {

// plannedQBag gives a bag one of these two by its seed, and checkMessages expects the same text
// back when the bag's head is decoded.
constexpr char kOwnHeader[] = "250/007: VUVE 034/012";
constexpr char kForeignHeader[] = "077/001: VUVE 250/007";

// A file that cannot be opened reads as an empty string, so a caller that must tell the two apart
// checks for the file first, as checkDatabase does.
std::string readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names a message in a problem line. Without a carriage return find gives npos and the whole
// message comes back.
std::string firstLineOf(const std::string& message) {
  return message.substr(0, message.find('\r'));
}

// The pointers lead into the plan, which must outlive them and stay unchanged while they are in
// use.
void collectPlannedQBags(const GBagPlan& gbag, std::vector<const QBagPlan*>& out) {
  for (const GBagPlan& inner : gbag.inner) collectPlannedQBags(inner, out);
  for (const QBagPlan& qbag : gbag.qbags) out.push_back(&qbag);
}

// Where readTree finds each planned Q bag: "G0000012.034/G0000099.001/Q4.001", "QZ.001".
void collectPlannedPlaces(const GBagPlan& gbag, const std::string& where,
                          std::map<std::string, std::string>& out) {
  for (const GBagPlan& inner : gbag.inner) {
    collectPlannedPlaces(inner, where + "/" + inner.name, out);
  }
  // Keyed by the bare name: of two Q bags with one name in a plan, only the place of the last
  // would be kept.
  for (const QBagPlan& qbag : gbag.qbags) out[qbag.name] = where + "/" + qbag.name;
}

std::map<std::string, std::string> plannedPlaces(const NodePlan& plan) {
  std::map<std::string, std::string> places;
  for (const GBagPlan& gbag : plan.gbags) collectPlannedPlaces(gbag, gbag.name, places);
  for (const QBagPlan& qbag : plan.looseQBags) places[qbag.name] = qbag.name;
  return places;
}

std::vector<const QBagPlan*> plannedQBags(const NodePlan& plan) {
  std::vector<const QBagPlan*> all;
  for (const GBagPlan& gbag : plan.gbags) collectPlannedQBags(gbag, all);
  for (const QBagPlan& qbag : plan.looseQBags) all.push_back(&qbag);
  return all;
}

// The header text and first number that the bag's head lines decode to; false when the
// bag header is bad.
bool decodeHeadLines(const std::string& unsqueezed, std::string& header, uint16_t& number) {
  test::MemoryFile file(unsqueezed);
  BagStream bag(file, nullptr);
  BagHead head;
  // A bad head leaves both outputs as the caller set them.
  if (!bag.readHead(head)) return false;
  header = head.headerText;
  number = head.firstMessageNumber;
  return true;
}

}  // namespace

// The same arguments give the same bag, so a test can build a plan again instead of passing it
// around. The seed decides key and header: 0x11 is 17 and gives the key 0x11, 0xB4 and the own
// header; 0x21 is 33, divisible by 3, and gives the foreign header.
QBagPlan plannedQBag(const std::string& name, uint8_t seed, uint16_t firstNumber, int count) {
  QBagPlan bag;
  bag.name = name;
  bag.key = {seed, static_cast<uint8_t>(seed ^ 0xA5)};
  bag.header = seed % 3 == 0 ? kForeignHeader : kOwnHeader;
  bag.firstNumber = firstNumber;
  for (int i = 0; i < count; ++i) {
    // Bag name and position, as in "Q1.001#3", make each message differ from the others of the
    // plan; checkMessages could not tell lost from doubled messages otherwise.
    const std::string id = name + "#" + std::to_string(i + 1);
    bagkit::BagMessage message;
    message.firstLine = "ECHO " + id;
    // Old routes of every kind; the one through this node never in a message that gets a
    // new route line, so that an untouched bag never looks traced.
    if (i % 5 == 3) message.headLines.push_back(" QRoute: 100/1m14 250/7su20 34/12");
    if (i % 5 == 1) message.headLines.push_back(" QRoute: 100/1m14 100/5");
    // The first message gets no old route at all. In a bag of 12, i = 5 and i = 10 get this one,
    // two of the positions that checkTraced looks at.
    if (i % 5 == 0 && i > 0) message.headLines.push_back(" Q\xC7\xAA: 1/1tu3");
    message.bodyStartText = "From: Sysop of " + id;
    message.textLines = {"Text of message " + id + ".", "", "--- GT Power",
                         " * Origin: test node (1:1/1)"};
    message.endText = "end " + id;
    bag.messages.push_back(bagkit::buildMessage(message));
  }
  return bag;
}

namespace {

QBagPlan planOf(const samplenode::SampleQBag& sample) {
  QBagPlan bag;
  bag.name = sample.name;
  bag.key = sample.key;
  bag.firstNumber = sample.firstNumber;
  bag.messages = sample.messages;
  // What a reading of the bag gives as its header text: the packed form comes out unpacked.
  uint16_t number = 0;
  // The number is dropped here, since firstNumber was taken from the sample itself.
  decodeHeadLines(samplenode::unsqueezedBag(sample), bag.header, number);
  return bag;
}

GBagPlan planOf(const samplenode::SampleGBag& sample) {
  GBagPlan bag{sample.name, sample.kind, {}, {}};
  for (const samplenode::SampleQBag& q : sample.qbags) bag.qbags.push_back(planOf(q));
  for (const samplenode::SampleGBag& g : sample.gbags) bag.inner.push_back(planOf(g));
  return bag;
}

}  // namespace

NodePlan sampleNodePlan() {
  const samplenode::SampleNode sample = samplenode::sampleNode();
  NodePlan plan;
  for (const samplenode::SampleGBag& g : sample.gbags) plan.gbags.push_back(planOf(g));
  for (const samplenode::SampleQBag& q : sample.looseQBags) plan.looseQBags.push_back(planOf(q));
  return plan;
}

NodePlan standardNode() {
  NodePlan plan;
  GBagPlan deepZip{"G0000097.003", PackerKind::Zip, {plannedQBag("Q6.001", 0x61, 600, 3)}, {}};
  GBagPlan innerArc{"G0000098.002", PackerKind::Arc, {plannedQBag("Q5.001", 0x51, 500, 2)}, {}};
  // Plans hold their inner bags by value, so a bag must be complete before it is put into the next
  // one out. Q6.001 ends up three levels deep, at G0000015.034/G0000098.002/G0000097.003/Q6.001.
  innerArc.inner.push_back(deepZip);
  GBagPlan innerZip{"G0000099.001", PackerKind::Zip, {plannedQBag("Q4.001", 0x41, 400, 4)}, {}};

  GBagPlan first{"G0000012.034", PackerKind::Zip, {}, {innerZip}};
  first.qbags = {plannedQBag("Q1.001", 0x11, 100, 12), plannedQBag("Q2.001", 0x21, 200, 3)};
  GBagPlan second{
      "G0000015.034", PackerKind::Arc, {plannedQBag("Q3.001", 0x31, 300, 6)}, {innerArc}};
  GBagPlan third{"G0000020.077", PackerKind::Zip, {}, {}};
  third.qbags = {plannedQBag("Q7.001", 0x71, 700, 2), plannedQBag("Q8.001", 0x81, 800, 1),
                 plannedQBag("Q9.001", 0x91, 900, 5), plannedQBag("QA.001", 0xA1, 1000, 2),
                 plannedQBag("QB.001", 0xB1, 1100, 1)};
  GBagPlan fourth{"G0000021.077", PackerKind::Arc, {}, {}};
  fourth.qbags = {plannedQBag("QC.001", 0xC1, 1200, 2), plannedQBag("QD.001", 0xD1, 1300, 7),
                  plannedQBag("QE.001", 0xE1, 1400, 1)};
  plan.gbags = {first, second, third, fourth};
  plan.looseQBags = {plannedQBag("QZ.001", 0xF1, 9000, 2)};
  return plan;
}

NodePlan smallNode() {
  NodePlan plan;
  GBagPlan inner{"G0000099.001", PackerKind::Zip, {plannedQBag("Q3.001", 0x33, 300, 2)}, {}};
  GBagPlan zip{"G0000012.034", PackerKind::Zip, {}, {}};
  zip.qbags = {plannedQBag("Q1.001", 0x11, 100, 6), plannedQBag("Q2.001", 0x22, 200, 2)};
  GBagPlan arc{"G0000015.034", PackerKind::Arc, {plannedQBag("Q4.001", 0x44, 400, 3)}, {inner}};
  plan.gbags = {zip, arc};
  return plan;
}

NodePlan wideNode(int gbags) {
  NodePlan plan;
  for (int i = 0; i < gbags; ++i) {
    char name[32];
    // The first bag is G0000010.250 and the twelfth (i = 11) G0000021.254. The live tests name the
    // first one literally and wait for the twelfth on the console, so a change here reaches them.
    std::snprintf(name, sizeof name, "G%07d.%03d", 10 + i, 250 + i % 7);
    GBagPlan gbag{name, i % 2 == 0 ? PackerKind::Zip : PackerKind::Arc, {}, {}};
    for (int j = 0; j < 2; ++j) {
      char qbag[32];
      std::snprintf(qbag, sizeof qbag, "Q%02d%d.001", i, j);
      // Distinct for up to 120 G bags: i = 119, j = 1 gives 255, and beyond that the cast wraps
      // round to seeds already used.
      const uint8_t seed = static_cast<uint8_t>(0x10 + i * 2 + j);
      gbag.qbags.push_back(
          plannedQBag(qbag, seed, static_cast<uint16_t>(100 * (i + 1) + 10 * j), 3 + (i + j) % 3));
    }
    plan.gbags.push_back(std::move(gbag));
  }
  return plan;
}

bool writeNode(const NodePlan& plan, const fs::path& mailout, const fs::path& scratch,
               std::string& error) {
  nodekit::StandInsInProcess programs;
  return nodekit::BagWorkshop(scratch.string(), programs)
      .writeMailout(plan, mailout.string(), error);
}

bool packRawGBag(PackerKind kind, const std::vector<RawMember>& members, const fs::path& bagFile,
                 const fs::path& scratch, std::string& error) {
  nodekit::StandInsInProcess programs;
  return nodekit::BagWorkshop(scratch.string(), programs)
      .packGBag(kind, bagFile.string(), members, 3600, error);
}

bool addToGBag(PackerKind kind, const fs::path& bag, const fs::path& file, const fs::path& scratch,
               std::string& error) {
  nodekit::StandInsInProcess programs;
  return nodekit::BagWorkshop(scratch.string(), programs)
      .addToGBag(kind, bag.string(), file.string(), error);
}

// Trouble met while reading is in the result's problems, which checkMessages takes over into its
// own list.
TreeContents readTree(const fs::path& mailout, const fs::path& scratch) {
  nodekit::StandInsInProcess programs;
  return nodekit::BagWorkshop(scratch.string(), programs).readMailout(mailout.string());
}

// Each line starts with a line break and an indent, so a failed comparison with "" prints the
// problems as a block.
std::string joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& line : problems) text += "\n    " + line;
  return text;
}

// Planned and found bags both go through messagesOf, and a message counts as found when the two
// results are equal. The tree is walked first and the counts are settled afterwards, because a
// loss or a double shows only once every bag has been read.
std::vector<std::string> checkMessages(const NodePlan& plan, const TreeContents& tree) {
  std::vector<std::string> problems = tree.problems;

  std::map<std::string, std::string> expectedIn;  // message -> its bag
  std::map<std::string, const QBagPlan*> byName;
  for (const QBagPlan* qbag : plannedQBags(plan)) {
    byName[qbag->name] = qbag;
    for (const std::string& message : messagesOf(qbag->unsqueezed())) {
      expectedIn[message] = qbag->name;
    }
  }

  const std::map<std::string, std::string> places = plannedPlaces(plan);
  std::map<std::string, int> found;
  for (const FoundQBag& qbag : tree.qbags) {
    // Its messages are not counted, so they are reported as lost below unless another bag holds
    // them.
    if (!qbag.readable) continue;
    const auto planned = byName.find(qbag.name);
    if (planned == byName.end()) {
      problems.push_back("unknown Q bag " + qbag.where);
      continue;
    }
    // places and byName come from the same plan, so at() finds every name that got this far. A bag
    // in the wrong place still has its messages counted.
    if (places.at(qbag.name) != qbag.where) {
      problems.push_back("Q bag " + qbag.where + " belongs in " + places.at(qbag.name));
    }
    std::string header;
    uint16_t number = 0;
    if (!decodeHeadLines(qbag.unsqueezed, header, number)) {
      problems.push_back("Q bag " + qbag.where + " has a bad header");
    } else if (header != planned->second->header || number != planned->second->firstNumber) {
      problems.push_back("Q bag " + qbag.where + " decodes to \"" + header + "\" number " +
                         std::to_string(number));
    }
    for (const std::string& message : messagesOf(qbag.unsqueezed)) {
      if (expectedIn.count(message) == 0) {
        problems.push_back("unknown message \"" + firstLineOf(message) + "\" in " + qbag.where);
      }
      ++found[message];
    }
  }
  for (const auto& [message, bag] : expectedIn) {
    // A message never met is inserted here with a count of 0, which is the lost case.
    const int count = found[message];
    if (count == 0) problems.push_back("lost \"" + firstLineOf(message) + "\" of " + bag);
    if (count > 1) {
      problems.push_back("\"" + firstLineOf(message) + "\" of " + bag + " present " +
                         std::to_string(count) + " times");
    }
  }
  return problems;
}

std::vector<std::string> checkTraced(const TreeContents& tree, const std::string& ownHop) {
  std::vector<std::string> problems;
  // The whole entry has to match: "250/7su20" does, "250/7" without a day and "1250/7m14" do not.
  // ownHop goes into the pattern as it is, so it must hold no characters special to a regex.
  const std::regex hop(ownHop + "(su|m|tu|w|th|f|sa)[0-9]{1,2}");
  for (const FoundQBag& qbag : tree.qbags) {
    if (!qbag.insideGBag || !qbag.readable) continue;
    const std::vector<std::vector<std::string>> messages = nodekit::messageLinesOf(qbag.unsqueezed);
    // Looks at messages 1, 6, 11 and so on. plannedQBag puts its old route through 250/7 at i % 5
    // == 3, never at these positions, so a match here was added by a run. A bag of three messages
    // is judged by its first alone.
    for (size_t i = 0; i < messages.size(); i += 5) {
      bool traced = false;
      for (const std::string& line : messages[i]) {
        const std::optional<std::string_view> route = routeTextOf(line);
        if (!route) continue;
        for (std::string_view entry : splitRouteEntries(*route)) {
          if (std::regex_match(entry.begin(), entry.end(), hop)) traced = true;
        }
      }
      if (!traced) {
        problems.push_back("message " + std::to_string(i + 1) + " of " + qbag.where +
                           " has no route through this node");
      }
    }
  }
  return problems;
}

// Compares both ways: anything in MAILOUT beyond the plan's outermost bags is a leftover, and any
// of those bags not there is gone. A missing log or database is no problem here. Both directories
// must exist, since iterating over a missing one throws.
std::vector<std::string> checkLeftovers(const fs::path& mailout, const fs::path& logDirectory,
                                        const NodePlan& plan) {
  std::vector<std::string> problems;
  std::vector<std::string> bags;
  for (const GBagPlan& gbag : plan.gbags) bags.push_back(gbag.name);
  for (const QBagPlan& qbag : plan.looseQBags) bags.push_back(qbag.name);
  std::vector<fs::directory_entry> entries(fs::directory_iterator(mailout), {});
  // Directory order is unspecified; sorting keeps the problem lines in a steady order.
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code error;
    // A directory that bears a bag's name is no bag and is reported, with a "/" behind it.
    if (entry.is_regular_file(error) && std::find(bags.begin(), bags.end(), name) != bags.end()) {
      continue;
    }
    problems.push_back("left in MAILOUT: " + name + (entry.is_directory(error) ? "/" : ""));
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(logDirectory)) {
    const std::string name = entry.path().filename().string();
    if (name == "ZEMTRACK.LOG" || name == "ZEMTRACK.DAT") continue;
    problems.push_back("left in the log directory: " + name);
  }
  for (const std::string& bag : bags) {
    if (!fs::is_regular_file(mailout / bag)) problems.push_back("bag gone: " + bag);
  }
  return problems;
}

// Judges the file twice: record by record from its raw bytes, then by loading it with BagDatabase
// and comparing the counts.
std::vector<std::string> checkDatabase(const fs::path& databaseFile) {
  std::vector<std::string> problems;
  if (!fs::exists(databaseFile)) return {"no database file"};
  const std::string bytes = readHostFile(databaseFile);
  if (bytes.size() % kBagRecordSize != 0) {
    problems.push_back("database of " + std::to_string(bytes.size()) + " bytes");
  }
  // Rounds down, so a partial record at the end is reported above but never decoded, and the loop
  // stays within the bytes read.
  const size_t records = bytes.size() / kBagRecordSize;
  for (size_t i = 0; i < records; ++i) {
    const BagRecord record =
        decodeBagRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + i * kBagRecordSize);
    const bool named =
        std::find(record.name.begin(), record.name.end(), '\0') != record.name.end() &&
        record.name[0] != '\0';
    // An empty parent name is accepted, unlike an empty name; it only has to end within its field.
    const bool parented = std::find(record.parentName.begin(), record.parentName.end(), '\0') !=
                          record.parentName.end();
    if (!named || !parented || record.seen == 0 || static_cast<unsigned>(record.packerKind) > 2) {
      problems.push_back("database record " + std::to_string(i + 1) + " is damaged");
    }
  }
  // The database's own directory becomes the platform's root, so the DOS path is just a backslash
  // and the file name.
  PosixPlatform platform(databaseFile.parent_path().string());
  BagDatabase database;
  database.loadBagDatabase(platform, "\\" + databaseFile.filename().string());
  if (database.size() != records) {
    problems.push_back("database loads " + std::to_string(database.size()) + " of " +
                       std::to_string(records) + " records");
  }
  return problems;
}

}  // namespace zem::reliability
