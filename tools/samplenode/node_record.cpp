/*
 * Keeps the record of made paths as an ordered list with one entry per path, and turns it into the
 * text of SAMPLE.TXT and back. Changes to the list go through put or forget, and markerText
 * renders the signature, description, heading and then one line an entry. readMarker parses those
 * lines with parseEntry, rebuilds a record and compares its rendering with the text it was given.
 * Writer and reader share the fixed strings and the form of a line, so a change to one side has to
 * be matched on the other.
 */
#include "samplenode/node_record.h"

#include <algorithm>

namespace zem::samplenode {

namespace {

// The first CR LF ends the signature's line and the second leaves a blank one. Any change of this
// wording makes readMarker report SAMPLE.TXT files written with the old one as Altered, since it
// compares the whole text.
constexpr char kDescription[] =
    "\r\n"
    "\r\n"
    "This directory stands for the DOS drive of a sample GT Power node, 250/7, made by\r\n"
    "zemtrack-sample-node. Running that program again on this directory replaces the node\r\n"
    "with a fresh one. It removes only what is listed below, and what zemtrack's runs make\r\n"
    "of it: ZEMTRACK.LOG, ZEMTRACK.DAT and their temporaries in GT\\LOGS, the G bags below\r\n"
    "as zemtrack rewrites them, and its scratch directories \"$\" in MAILOUT. Should anything\r\n"
    "else be here, a symbolic link anywhere, or a file changed since it was made, it refuses\r\n"
    "and removes nothing.\r\n"
    "\r\n"
    "  GT\\SCHEDULE.BBS   the node's address (NET=, NODE=)\r\n"
    "  GT\\GT.CNF         LO=, the directory of ZEMTRACK.LOG and ZEMTRACK.DAT\r\n"
    "  MAILOUT           the outbound echomail: G bags, and two loose Q bags\r\n"
    "\r\n";
// The record follows this line, one entry a line.
constexpr char kRecordHeading[] =
    "Made here by zemtrack-sample-node (a directory; a file with its size and SHA-256; a file\r\n"
    "it was still making):\r\n";

constexpr char kDirectoryWord[] = "directory ";
constexpr char kFileWord[] = "file ";
constexpr char kUnfinishedWord[] = "unfinished ";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Upper-case digits have to be refused here: the comparison in readMarker would not catch them, as
// markerText writes the digest back just as it was read.
bool isHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A path as the generator makes them: names of printable bytes between single "\".
bool isNodePath(std::string_view path) {
  // "GT\GT.CNF" gives the names "GT" (0 to 2) and "GT.CNF" (3 to 9). A "\" at either end, a
  // doubled one or an empty path gives an empty name and is refused.
  size_t start = 0;
  for (;;) {
    const size_t cut = std::min(path.find('\\', start), path.size());
    const std::string_view name = path.substr(start, cut - start);
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
      // Without the cast, bytes from 80h up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    if (cut == path.size()) return true;
    start = cut + 1;
  }
}

// One line of the record, without its CR LF; false when it is none.
bool parseEntry(std::string_view line, RecordEntry& entry) {
  if (startsWith(line, kDirectoryWord)) {
    entry.kind = RecordEntry::Kind::Directory;
    entry.path = std::string(line.substr(sizeof kDirectoryWord - 1));
  } else if (startsWith(line, kUnfinishedWord)) {
    entry.kind = RecordEntry::Kind::Unfinished;
    entry.path = std::string(line.substr(sizeof kUnfinishedWord - 1));
  } else if (startsWith(line, kFileWord)) {
    entry.kind = RecordEntry::Kind::File;
    // Split from the right, so that a path may hold spaces: in "A B.TXT 120 <digest>" the last
    // space ends the size and the one before it ends the path.
    const std::string_view rest = line.substr(sizeof kFileWord - 1);
    const size_t hashCut = rest.rfind(' ');
    if (hashCut == std::string_view::npos) return false;
    // With the only space at 0, hashCut - 1 would wrap round; searching from 0 finds that same
    // space again, and the next test refuses the line.
    const size_t sizeCut = rest.rfind(' ', hashCut == 0 ? 0 : hashCut - 1);
    if (sizeCut == std::string_view::npos || sizeCut + 1 >= hashCut) return false;
    const std::string_view digits = rest.substr(sizeCut + 1, hashCut - sizeCut - 1);
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow.
    if (digits.size() > 19) return false;
    entry.size = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      entry.size = entry.size * 10 + static_cast<uint64_t>(c - '0');
    }
    entry.sha256 = std::string(rest.substr(hashCut + 1));
    if (!isHexDigest(entry.sha256)) return false;
    entry.path = std::string(rest.substr(0, sizeCut));
  } else {
    return false;
  }
  return isNodePath(entry.path);
}

}  // namespace

// Replacing in place keeps paths unique and the order steady: finishFile turns the "unfinished"
// line of beginFile into a "file" line at the same position. Paths are compared byte for byte,
// case included.
void NodeRecord::put(RecordEntry entry) {
  for (RecordEntry& existing : entries_) {
    if (existing.path == entry.path) {
      existing = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void NodeRecord::addDirectory(const std::string& path) {
  put({RecordEntry::Kind::Directory, path, 0, {}});
}

void NodeRecord::beginFile(const std::string& path) {
  put({RecordEntry::Kind::Unfinished, path, 0, {}});
}

void NodeRecord::finishFile(const std::string& path, uint64_t size, const std::string& sha256) {
  put({RecordEntry::Kind::File, path, size, sha256});
}

void NodeRecord::forget(const std::string& path) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&path](const RecordEntry& e) { return e.path == path; }),
                 entries_.end());
}

// The pointer leads into entries_, so a later put or forget may leave it dangling.
const RecordEntry* NodeRecord::find(std::string_view path) const {
  for (const RecordEntry& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

std::string NodeRecord::markerText() const {
  std::string text = std::string(kMarkerSignature) + kDescription + kRecordHeading;
  for (const RecordEntry& entry : entries_) {
    switch (entry.kind) {
      case RecordEntry::Kind::Directory:
        text += kDirectoryWord + entry.path;
        break;
      case RecordEntry::Kind::Unfinished:
        text += kUnfinishedWord + entry.path;
        break;
      case RecordEntry::Kind::File:
        text += kFileWord + entry.path + " " + std::to_string(entry.size) + " " + entry.sha256;
        break;
    }
    text += "\r\n";
  }
  return text;
}

MarkerReading readMarker(std::string_view text) {
  MarkerReading reading;
  if (!startsWith(text, kMarkerSignature)) return reading;
  const size_t heading = text.find(kRecordHeading);
  if (heading == std::string_view::npos) {
    reading.kind = MarkerReading::Kind::Earlier;
    return reading;
  }
  // Set ahead of the parsing, so that each early return below reports Altered. A heading with no
  // lines after it is still a good record, an empty one.
  reading.kind = MarkerReading::Kind::Altered;
  NodeRecord record;
  std::string_view rest = text.substr(heading + sizeof kRecordHeading - 1);
  while (!rest.empty()) {
    // A last line without its CR LF was cut short.
    const size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) return reading;
    RecordEntry entry;
    // A repeated path is refused before put would fold the two entries into one.
    if (!parseEntry(rest.substr(0, end), entry) || record.find(entry.path) != nullptr) {
      return reading;
    }
    switch (entry.kind) {
      case RecordEntry::Kind::Directory:
        record.addDirectory(entry.path);
        break;
      case RecordEntry::Kind::Unfinished:
        record.beginFile(entry.path);
        break;
      case RecordEntry::Kind::File:
        record.finishFile(entry.path, entry.size, entry.sha256);
        break;
    }
    rest.remove_prefix(end + 2);
  }
  // Only the very text that the record gives back is the record: an edit anywhere, in the
  // description as much as in the entries, makes it another's.
  if (record.markerText() != text) return reading;
  reading.kind = MarkerReading::Kind::Ours;
  reading.record = std::move(record);
  return reading;
}

}  // namespace zem::samplenode
