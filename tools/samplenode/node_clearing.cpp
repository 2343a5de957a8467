/*
 * Clears a directory tree in two passes. check() walks it recursively and builds one Held for each
 * directory it enters, with the open handle, the files to remove and the subdirectories below;
 * whatever is not accounted for becomes a line in findings_. On the way, look() asks
 * accountsForDirectory() and fileFinding(), which judge an entry by the Place it lies in: by the
 * record in the node proper, by name patterns in the scratch and show directories. clear() then
 * removes from the kept tree, handing removeEntry() the identity noted in the walk. It refuses to
 * start unless check() left a tree, no findings and the marker seen.
 */
#include "samplenode/node_clearing.h"

#include <array>

#include "common/text.h"
#include "platform/dos_rules.h"
#include "samplenode/sha256.h"

namespace zem::samplenode {

namespace {

// Accepted directly in MAILOUT and, from there on, inside itself; elsewhere only the record can
// account for a directory of this name.
constexpr char kScratch[] = "$";
constexpr char kShow[] = "SHOW";
// A run nests "$" in "$" once for each G bag packed inside another; no sample node's
// runs go near this deep.
constexpr int kMaxScratchDepth = 16;

// What a zemtrack run keeps in its log directory, and the temporaries it writes them
// through.
constexpr std::array<const char*, 4> kRunFiles = {"ZEMTRACK.LOG", "ZEMTRACK.DAT", "ZEMTRACK.NEW",
                                                  "ZEMTRACK.$$$"};
// What a run unpacks into "$" and makes there.
constexpr std::array<const char*, 4> kScratchPatterns = {"Q*.*", "G0*.*", "ZEMIN.TMP",
                                                         "ZEMOUT.TMP"};
// What --show unpacks into SHOW and makes there.
constexpr std::array<const char*, 3> kShowPatterns = {"Q*.*", "G0*.*", "PLAIN.TMP"};

// What a file that nothing accounts for is called in a finding.
constexpr char kStrayFile[] = "a file";

template <size_t N>
bool matchesAny(const std::array<const char*, N>& patterns, const std::string& name) {
  for (const char* pattern : patterns) {
    if (matchesDosPattern(pattern, name)) return true;
  }
  return false;
}

// The clearing stops at the first entry it cannot remove: that and what was not reached
// stay, SAMPLE.TXT with them, so that the next call can finish the job.
std::string removalFailed(const std::string& path, const std::string& why) {
  return "cannot remove " + shownName(path) + ": " + why +
         "; it and what was not removed yet stay, with SAMPLE.TXT";
}

}  // namespace

// The handle stays open from the walk to the removal, so both work on the same directory even if
// its path comes to name another one. The unique_ptr makes a Held movable but not copyable.
struct NodeClearing::Held {
  std::string path;  // from the node's root; empty for the root
  std::unique_ptr<DirectoryHandle> handle;
  // Unset for the root, whose contents are removed but which itself stays.
  DirectoryItem item;                // its entry in the directory above
  std::vector<DirectoryItem> files;  // to remove
  std::vector<Held> directories;     // likewise, each once emptied
};

std::string shownName(const std::string& name) {
  std::string shown;
  for (char c : name) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and pass for a
    // control byte. So 0x0A is shown as "?", while 0xE9 is kept.
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return inQuotes(shown);
}

// The record is kept by reference and must outlive this object; the marker's identity is copied.
NodeClearing::NodeClearing(const NodeRecord& record, std::string logDirectory,
                           const FileIdentity& marker)
    : record_(record), logDirectory_(std::move(logDirectory)), marker_(marker) {}

// Defined here because destroying the unique_ptr needs the complete Held, which the header only
// declares.
NodeClearing::~NodeClearing() = default;

void NodeClearing::found(const std::string& path, const std::string& what) {
  findings_.push_back(shownName(path) + " (" + what + ")");
}

bool NodeClearing::check(std::unique_ptr<DirectoryHandle> root) {
  findings_.clear();
  markerSeen_ = false;
  root_ = std::make_unique<Held>();
  root_->handle = std::move(root);
  look(*root_, Place::Node, 0);
  if (!markerSeen_) found(kMarkerName, "gone while the node was looked at");
  return findings_.empty();
}

// Sets `inner`, the rules for what lies inside, before each return of true that changes them. For
// example, MAILOUT\$ switches from Node to Scratch, and MAILOUT\$\$ stays Scratch, where the
// record is no longer asked.
bool NodeClearing::accountsForDirectory(Place place, const std::string& parent,
                                        const std::string& name, const std::string& path,
                                        Place& inner) const {
  switch (place) {
    case Place::Node: {
      const RecordEntry* entry = record_.find(path);
      if (entry != nullptr && entry->kind == RecordEntry::Kind::Directory) {
        inner = Place::Node;
        return true;
      }
      if (parent == kMailout && name == kScratch) {
        inner = Place::Scratch;
        return true;
      }
      if (parent.empty() && name == kShow) {
        inner = Place::Show;
        return true;
      }
      return false;
    }
    case Place::Scratch:
      inner = Place::Scratch;
      return name == kScratch;
    case Place::Show:
      // No directory is expected inside SHOW, so any found there is a finding.
      return false;
  }
  return false;
}

// The names accepted without a record entry are tried first, as the record look-up further down
// turns every unrecorded file into a finding.
std::string NodeClearing::fileFinding(Held& directory, Place place, const DirectoryItem& item,
                                      const std::string& path) {
  const std::string& name = item.name;
  if (place == Place::Scratch) return matchesAny(kScratchPatterns, name) ? "" : kStrayFile;
  if (place == Place::Show) return matchesAny(kShowPatterns, name) ? "" : kStrayFile;

  if (directory.path.empty() && name == kMarkerName) {
    if (item.identity != marker_) return "changed while the node was looked at";
    markerSeen_ = true;
    return "";
  }
  if (directory.path.empty() && name == kMarkerTemporary) return "";
  if (directory.path == logDirectory_) {
    for (const char* runFile : kRunFiles) {
      if (name == runFile) return "";
    }
  }
  const RecordEntry* entry = record_.find(path);
  if (entry == nullptr || entry->kind == RecordEntry::Kind::Directory) return kStrayFile;
  if (entry->kind == RecordEntry::Kind::Unfinished) return "";
  // This comes after the look-up, so a G bag is excused from the content check only if the record
  // lists it; an unlisted G0000099.250 in MAILOUT has already been reported.
  if (directory.path == kMailout && matchesDosPattern("G0*.*", name)) return "";

  constexpr char kChanged[] = "a file changed since zemtrack-sample-node made it";
  // The size is compared first, which spares reading a file that already differs. A negative size
  // has to be caught before the cast, which would turn -1 into a huge positive number.
  if (item.identity.size < 0 || static_cast<uint64_t>(item.identity.size) != entry->size) {
    return kChanged;
  }
  const std::unique_ptr<File> file = directory.handle->openFile(name);
  if (!file) {
    return std::string("cannot be read: ") + describeIoError(directory.handle->lastError());
  }
  // The file read must be the one listed, as it was listed.
  const std::optional<FileIdentity> opened = file->identity();
  if (!opened || *opened != item.identity) return "changed while the node was looked at";
  uint64_t size = 0;
  std::string digest;
  if (!digestOfFile(*file, digest, size)) {
    return std::string("cannot be read: ") + describeIoError(file->lastError());
  }
  // The size is compared again with the bytes actually read, since the file may have grown or
  // shrunk after its identity was taken.
  if (size != entry->size || digest != entry->sha256) return kChanged;
  return "";
}

// Goes on after a finding, so that one check() reports on the whole tree. `depth` counts nested
// scratch directories and not directories in general.
void NodeClearing::look(Held& directory, Place place, int depth) {
  std::vector<DirectoryItem> items;
  if (!directory.handle->list(items)) {
    found(directory.path.empty() ? "." : directory.path,
          std::string("cannot be read: ") + describeIoError(directory.handle->lastError()));
    return;
  }
  for (const DirectoryItem& item : items) {
    const std::string path = joinDosPath(directory.path, item.name);
    // A host name with a "\" would pass for a path below.
    if (item.name.find('\\') != std::string::npos) {
      found(path, item.kind == EntryKind::Directory ? "a directory" : kStrayFile);
      continue;
    }
    switch (item.kind) {
      // Nothing is left to remove. If it was the marker, markerSeen_ stays false and check()
      // reports that.
      case EntryKind::Missing:
        break;
      case EntryKind::Link:
        found(path, "a symbolic link");
        break;
      case EntryKind::Other:
        found(path, "neither a file nor a directory");
        break;
      case EntryKind::File: {
        const std::string finding = fileFinding(directory, place, item, path);
        if (!finding.empty()) {
          found(path, finding);
        } else if (!(directory.path.empty() && item.name == kMarkerName)) {
          // The marker is kept off the list because clear() removes it separately, after
          // everything else.
          directory.files.push_back(item);
        }
        break;
      }
      case EntryKind::Directory: {
        Place inner = place;
        if (!accountsForDirectory(place, directory.path, item.name, path, inner)) {
          found(path, "a directory");
          break;
        }
        // MAILOUT\$ gets depth 1 and the "$" in it 2; the sixteenth still passes, and the
        // seventeenth is a finding and is not entered.
        const int innerDepth = inner == Place::Scratch ? depth + 1 : depth;
        if (innerDepth > kMaxScratchDepth) {
          found(path, "nested too deep");
          break;
        }
        Held held;
        held.path = path;
        held.item = item;
        held.handle = directory.handle->openDirectory(item.name);
        if (!held.handle) {
          found(path, std::string("cannot be entered: ") +
                          describeIoError(directory.handle->lastError()));
          break;
        }
        look(held, inner, innerDepth);
        directory.directories.push_back(std::move(held));
        break;
      }
    }
  }
}

// Works depth first: a directory's own entry can go only once the recursion has emptied it. The
// first failure returns through all levels with `error` already set.
bool NodeClearing::removeHeld(Held& directory, std::string& error) {
  for (const DirectoryItem& file : directory.files) {
    const std::string path = joinDosPath(directory.path, file.name);
    switch (directory.handle->removeEntry(file.name, file.identity)) {
      case RemoveOutcome::Removed:
        break;
      case RemoveOutcome::Changed:
        error = removalFailed(path, "it changed after it was looked at");
        return false;
      case RemoveOutcome::Failed:
        error = removalFailed(path, describeIoError(directory.handle->lastError()));
        return false;
    }
  }
  for (Held& inner : directory.directories) {
    if (!removeHeld(inner, error)) return false;
    switch (directory.handle->removeEntry(inner.item.name, inner.item.identity)) {
      case RemoveOutcome::Removed:
        break;
      case RemoveOutcome::Changed:
        error = removalFailed(inner.path, "it was moved or replaced after it was looked at");
        return false;
      case RemoveOutcome::Failed: {
        // Everything listed in the walk is gone from this directory by now, so an entry still
        // found through its open handle was added later. That explains the failure better than the
        // host's error would.
        std::vector<DirectoryItem> left;
        const bool added = inner.handle->list(left) && !left.empty();
        error = removalFailed(inner.path, added ? "something was put in it after it was looked at"
                                                : describeIoError(directory.handle->lastError()));
        return false;
      }
    }
    // Closes the handle of a directory that is gone, so that fewer stay open as the removal
    // proceeds.
    inner.handle.reset();
  }
  return true;
}

bool NodeClearing::clear(std::string& error) {
  if (!root_ || !findings_.empty() || !markerSeen_) {
    error = "the node was not checked before clearing";
    return false;
  }
  if (!removeHeld(*root_, error)) return false;
  switch (root_->handle->removeEntry(kMarkerName, marker_)) {
    case RemoveOutcome::Removed:
      return true;
    case RemoveOutcome::Changed:
      error = "cannot remove " + shownName(kMarkerName) + ": it changed after it was read";
      return false;
    case RemoveOutcome::Failed:
      error = "cannot remove " + shownName(kMarkerName) + ": " +
              describeIoError(root_->handle->lastError());
      return false;
  }
  // Every outcome returns above; this satisfies compilers, which allow for other values of the
  // enum.
  return false;
}

}  // namespace zem::samplenode
