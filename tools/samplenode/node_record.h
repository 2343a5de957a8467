// The record that a sample node's SAMPLE.TXT keeps of what zemtrack-sample-node made there,
// so that writing the node again removes exactly that and nothing of anyone else's. Paths
// run from the node's root, DOS fashion ("GT\SCHEDULE.BBS"), spelled as they were made.
//
//   NodeRecord record;
//   record.addDirectory("GT");                       // before the directory is made
//   record.beginFile("GT\\GT.CNF");                  // before the file is made
//   record.finishFile("GT\\GT.CNF", size, sha256);   // once it is complete
//   record.forget("WORK");                           // gone again
//   std::string text = record.markerText();          // SAMPLE.TXT, DOS text
//   MarkerReading reading = readMarker(text);        // and back
//
// An entry is made before the thing it names, so that a node cut short anywhere has
// nothing that its record does not name: a directory, a finished file (size and SHA-256),
// or an unfinished one, which a program may have left cut short, known by its name alone.
// readMarker tells a record that is not exactly as markerText writes it (Altered) from
// the marker of an earlier version, which kept no record (Earlier); nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zem::samplenode {

// The file at the node's root that marks it as a sample node, its first line, and the
// temporary beside it through which it is rewritten.
constexpr char kMarkerName[] = "SAMPLE.TXT";
constexpr char kMarkerSignature[] = "zemtrack sample node";
constexpr char kMarkerTemporary[] = "SAMPLE.$$$";
// The node's outbound directory, which holds its G bags.
constexpr char kMailout[] = "MAILOUT";

struct RecordEntry {
  enum class Kind { Directory, File, Unfinished };
  Kind kind = Kind::File;
  std::string path;
  uint64_t size = 0;   // a finished file's
  std::string sha256;  // likewise, 64 lower-case hexadecimal digits
};

class NodeRecord {
 public:
  // Each call replaces an entry of the same path, which keeps its place.
  void addDirectory(const std::string& path);
  void beginFile(const std::string& path);
  void finishFile(const std::string& path, uint64_t size, const std::string& sha256);
  void forget(const std::string& path);

  // The entry of `path`, or null.
  const RecordEntry* find(std::string_view path) const;
  const std::vector<RecordEntry>& entries() const { return entries_; }

  std::string markerText() const;

 private:
  void put(RecordEntry entry);

  std::vector<RecordEntry> entries_;  // in the order made
};

struct MarkerReading {
  enum class Kind {
    Ours,     // the record
    Foreign,  // no marker of zemtrack-sample-node's
    Earlier,  // the marker of a version that kept no record
    Altered,  // a record, but not as it was written
  };
  Kind kind = Kind::Foreign;
  NodeRecord record;
};

MarkerReading readMarker(std::string_view text);

}  // namespace zem::samplenode
