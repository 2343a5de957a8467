// Clearing an earlier sample node before a new one is written in its place. The whole
// tree is looked at first, through directories held open and never through a symbolic
// link, and nothing is removed unless every entry in it is accounted for; then only those
// entries go, deepest first, each only while it is still the entry that was looked at, and
// SAMPLE.TXT last, so that a clearing cut short leaves a sample node that the next one can
// clear.
//
// Accounted for are the entries of the node's record (a finished file only while it has
// the size and SHA-256 recorded), and by name, whatever they hold, what zemtrack and the
// generator themselves make of the node:
//   - SAMPLE.TXT, as it was read, and SAMPLE.$$$, the temporary it is rewritten through;
//   - ZEMTRACK.LOG and ZEMTRACK.DAT in the node's log directory, and ZEMTRACK.NEW and
//     ZEMTRACK.$$$ beside them, which a run cut short leaves;
//   - the G bags of the record in MAILOUT, which every run rewrites;
//   - MAILOUT\$, and "$" inside it to 16 deep, holding files named Q*.*, G0*.*, ZEMIN.TMP
//     and ZEMOUT.TMP: what a run cut short inside a G bag leaves;
//   - SHOW at the root, holding PLAIN.TMP, Q*.* and G0*.*: what a --show cut short leaves.
// Anything else is a finding: a file or directory of another's, a recorded file changed, a
// symbolic link (wherever it is and whatever it points to), a FIFO or device, a name that
// holds a "\", or an entry that cannot be read.
//
//   NodeClearing clearing(reading.record, "GT\\LOGS", markerIdentity);
//   if (!clearing.check(std::move(root))) ... clearing.findings() ...  // nothing changed
//   if (!clearing.clear(error)) ... error ...
//
// Errors: check gives false with the findings, each a path in quotes and what it is;
// clear gives false with `error` set to one line, and stops at the first entry that it
// cannot remove or that changed meanwhile, which stays with everything not yet removed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "samplenode/node_record.h"

namespace zem::samplenode {

class NodeClearing {
 public:
  // `logDirectory` from the node's root ("GT\\LOGS"); `marker` the identity of the
  // SAMPLE.TXT that `record` was read from.
  NodeClearing(const NodeRecord& record, std::string logDirectory, const FileIdentity& marker);
  ~NodeClearing();
  NodeClearing(const NodeClearing&) = delete;
  NodeClearing& operator=(const NodeClearing&) = delete;

  // Looks at every entry below `root` and changes nothing; true when all are accounted for.
  bool check(std::unique_ptr<DirectoryHandle> root);
  const std::vector<std::string>& findings() const { return findings_; }

  // Removes what check() accounted for (only after it gave true).
  bool clear(std::string& error);

 private:
  struct Held;
  enum class Place { Node, Scratch, Show };

  void look(Held& directory, Place place, int depth);
  bool accountsForDirectory(Place place, const std::string& parent, const std::string& name,
                            const std::string& path, Place& inner) const;
  // Empty when the file is accounted for, else what it is.
  std::string fileFinding(Held& directory, Place place, const DirectoryItem& item,
                          const std::string& path);
  bool removeHeld(Held& directory, std::string& error);
  void found(const std::string& path, const std::string& what);

  const NodeRecord& record_;
  std::string logDirectory_;
  FileIdentity marker_;
  std::unique_ptr<Held> root_;
  bool markerSeen_ = false;
  std::vector<std::string> findings_;
};

// A path or name from the disk as messages show it, in quotes, control bytes as "?".
std::string shownName(const std::string& name);

}  // namespace zem::samplenode
