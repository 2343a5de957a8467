/*
 * Prepares a host directory for a sample node and writes the node into it. prepareTarget makes the
 * directory or, when it holds something, has clearEarlierNode read SAMPLE.TXT and hand its record
 * to NodeClearing. writeSampleNode then makes directories, text files and bags through one
 * RecordKeeper, whose record is saved before each thing is made and again once a file is complete.
 * Q bags are written plain, squeezed by a program, and either left in MAILOUT or gathered in WORK
 * to be packed into a G bag. The order of recording before making must be kept, or a stopped run
 * leaves things its record does not name.
 */
#include "samplenode/node_writer.h"

#include <memory>
#include <vector>

#include "common/text.h"
#include "io/replacement_file.h"
#include "nodekit/node_files.h"
#include "platform/dos_rules.h"
#include "samplenode/node_clearing.h"
#include "samplenode/sha256.h"

namespace zem::samplenode {

namespace {

constexpr char kWork[] = "WORK";
// Apart from WORK because a Q bag's plain copy has the same name as its squeezed form, which may
// lie in WORK at the same time.
constexpr char kPlain[] = "WORK\\PLAIN";
// Findings named in a refusal; the rest are counted.
constexpr size_t kFindingsShown = 8;
// Far more than any record; a larger SAMPLE.TXT is none of the generator's.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

// Makes every missing directory on the way to `target`; failures show later.
void makeParents(FileSystem& host, const std::string& target) {
  // Starting at 1 passes over a leading "/": "/a/b/c" makes "/a" and "/a/b" and leaves the last
  // name to the caller. Results are ignored because a parent that exists already fails too.
  for (size_t cut = target.find('/', 1); cut != std::string::npos;
       cut = target.find('/', cut + 1)) {
    host.makeDirectory(target.substr(0, cut));
  }
}

// SAMPLE.TXT as read through the held root, with the identity of the file read; Foreign
// for one too large or unreadable, as nothing of the generator's is either, and for none
// that can be opened (`openError` then says why).
MarkerReading readMarkerAt(DirectoryHandle& root, FileIdentity& identity, IoError& openError) {
  const std::unique_ptr<File> marker = root.openFile(kMarkerName);
  openError = marker ? IoError::None : root.lastError();
  if (!marker) return {};
  const std::optional<FileIdentity> opened = marker->identity();
  if (!opened) return {};
  identity = *opened;
  // One byte more than the limit, so that a file of 65537 bytes or more fills it and is told from
  // one of exactly 65536, which is still accepted.
  std::string text(kMaxMarkerBytes + 1, '\0');
  size_t filled = 0;
  // A read may give less than was asked for, so reading goes on until the end of the file (0) or a
  // full buffer.
  while (filled < text.size()) {
    const int64_t got = marker->read(text.data() + filled, text.size() - filled);
    if (got < 0) return {};
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > kMaxMarkerBytes) return {};
  text.resize(filled);
  return readMarker(text);
}

std::string refusal(const std::string& target, const std::string& why) {
  return "refusing to overwrite " + inQuotes(target) + ": " + why;
}

// Empties the earlier sample node held by `root`, or says why not.
bool clearEarlierNode(std::unique_ptr<DirectoryHandle> root, const std::string& target,
                      const std::string& logDirectory, std::string& error) {
  // Filled in only when the marker could be opened and identified, which holds whenever the
  // reading is Ours; the other kinds return before it is used.
  FileIdentity identity;
  IoError openError = IoError::None;
  const MarkerReading marker = readMarkerAt(*root, identity, openError);
  // Comes before the switch because the reading is Foreign for a link too, and the message would
  // then deny that there is a SAMPLE.TXT.
  if (openError == IoError::IsALink) {
    error = refusal(target, inQuotes(kMarkerName) + " is a symbolic link; nothing was removed");
    return false;
  }
  switch (marker.kind) {
    case MarkerReading::Kind::Ours:
      break;
    case MarkerReading::Kind::Foreign:
      error = refusal(target, std::string("it is not empty and holds no sample node (no ") +
                                  kMarkerName + " of zemtrack-sample-node)");
      return false;
    case MarkerReading::Kind::Earlier:
      error = refusal(target,
                      "its sample node was written by an earlier zemtrack-sample-node, which "
                      "kept no record of what it made; remove the directory by hand");
      return false;
    case MarkerReading::Kind::Altered:
      error = refusal(target, "its " + inQuotes(kMarkerName) +
                                  " is not as zemtrack-sample-node wrote it; remove the "
                                  "directory by hand");
      return false;
  }
  // check goes through the whole directory before clear removes anything, which is what lets the
  // refusal below say that nothing was removed. It also takes over the handle of the root.
  NodeClearing clearing(marker.record, logDirectory, identity);
  if (!clearing.check(std::move(root))) {
    const std::vector<std::string>& findings = clearing.findings();
    std::string named;
    // Eleven findings give eight names and ", and 3 more".
    for (size_t i = 0; i < findings.size() && i < kFindingsShown; ++i) {
      named += (i == 0 ? "" : ", ") + findings[i];
    }
    if (findings.size() > kFindingsShown) {
      named += ", and " + std::to_string(findings.size() - kFindingsShown) + " more";
    }
    error = refusal(target, "besides what zemtrack-sample-node and zemtrack made, it holds " +
                                named + "; nothing was removed: remove them by hand");
    return false;
  }
  if (!clearing.clear(error)) {
    error = "cannot clear the earlier sample node in " + inQuotes(target) + ": " + error;
    return false;
  }
  return true;
}

// The record as the node is written: SAMPLE.TXT replaced whole after every change, so that
// whatever stops the writing leaves a record of all there is.
class RecordKeeper {
 public:
  explicit RecordKeeper(FileSystem& node) : node_(node) {}

  NodeRecord& record() { return record_; }

  // The text is written whole each time, not appended to, since entries change in place and
  // vanish, and readMarker accepts nothing but the exact full text. It goes to the temporary first
  // and takes the marker's name only at commit, after a complete write.
  bool save(std::string& error) {
    ReplacementFile replacement(node_, kMarkerName, kMarkerTemporary);
    const std::string text = record_.markerText();
    if (!replacement.create()) {
      error = "cannot create " + inQuotes(kMarkerTemporary) + ": " +
              describeIoError(replacement.lastError());
      return false;
    }
    if (!replacement.file().write(text.data(), text.size())) {
      error = "cannot write " + inQuotes(kMarkerTemporary) + ": " +
              describeIoError(replacement.file().lastError());
      return false;
    }
    if (!replacement.commit()) {
      error =
          "cannot write " + inQuotes(kMarkerName) + ": " + describeIoError(replacement.lastError());
      return false;
    }
    return true;
  }

  // Records a file that a program made complete, with its size and digest as it lies.
  bool finishMadeFile(const std::string& dosPath, std::string& error) {
    // For files whose bytes only the program knew; writeNodeFile has its bytes in memory and need
    // not read them back.
    const std::unique_ptr<File> file =
        node_.open(dosPath, OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFileNoLink);
    std::string digest;
    uint64_t size = 0;
    if (!file) {
      error = "cannot open " + inQuotes(dosPath) + ": " + describeIoError(node_.lastError());
      return false;
    }
    if (!digestOfFile(*file, digest, size)) {
      error = "cannot read " + inQuotes(dosPath) + ": " + describeIoError(file->lastError());
      return false;
    }
    record_.finishFile(pathFromRoot(dosPath), size, digest);
    return save(error);
  }

 private:
  FileSystem& node_;
  NodeRecord record_;
};

// The parent must exist and the directory must not: unlike in prepareTarget, one that is already
// there counts as a failure. When making it fails, its entry stays in the record with nothing
// behind it, which does no harm to the rule that whatever exists is named.
bool makeDirectory(FileSystem& node, RecordKeeper& keeper, const std::string& path,
                   std::string& error) {
  keeper.record().addDirectory(pathFromRoot(path));
  if (!keeper.save(error)) return false;
  if (node.makeDirectory(path)) return true;
  error = "cannot make directory " + inQuotes(path) + ": " + describeIoError(node.lastError());
  return false;
}

// A file of the node written whole, recorded as it is made.
bool writeNodeFile(FileSystem& node, RecordKeeper& keeper, const std::string& dosPath,
                   const std::string& bytes, std::string& error) {
  // Two saves for each file: the first names it as unfinished, the second gives size and digest.
  // If the write fails, the unfinished entry stays and covers whatever part of the file was left.
  keeper.record().beginFile(pathFromRoot(dosPath));
  if (!keeper.save(error) || !writeWholeFile(node, dosPath, bytes, error)) return false;
  keeper.record().finishFile(pathFromRoot(dosPath), bytes.size(), sha256Hex(bytes));
  return keeper.save(error);
}

// Squeezes the bag under its own name into `destination`.
bool squeezeQBag(FileSystem& node, RecordKeeper& keeper, nodekit::NodePrograms& programs,
                 const SampleQBag& bag, const std::string& destination, std::string& error) {
  const std::string plain = joinDosPath(kPlain, bag.name);
  // Both files are entered with one save, before either exists.
  keeper.record().beginFile(pathFromRoot(plain));
  keeper.record().beginFile(pathFromRoot(destination));
  if (!keeper.save(error) || !writeWholeFile(node, plain, unsqueezedBag(bag), error)) {
    return false;
  }
  // The outcome is kept rather than returned at once, so that the plain copy is removed whether or
  // not the squeezer succeeded.
  const bool squeezed =
      nodekit::runNodeCommand(programs, "", nodekit::squeezeCommand(plain, destination),
                              "cannot squeeze " + inQuotes(bag.name), error);
  // Forgotten only if it is really gone; a copy that could not be removed stays on record. The
  // change reaches SAMPLE.TXT with the next save, in either branch below.
  if (node.remove(plain)) keeper.record().forget(pathFromRoot(plain));
  if (!squeezed) {
    std::string ignored;
    keeper.save(ignored);  // the failure to tell is the squeezer's
    return false;
  }
  return keeper.finishMadeFile(destination, error);
}

// Packs the G bag's inner G bags and Q bags into `archive`, inner ones first, and removes
// them. The bag is new, made by "-a".
bool packGBag(FileSystem& node, RecordKeeper& keeper, nodekit::NodePrograms& programs,
              const SampleGBag& bag, const std::string& archive, std::string& error) {
  // Everything that goes into this bag lies in WORK together until it is packed, so the names
  // within one bag must differ. An inner bag is packed by the same function with WORK as its
  // place, and its own contents are removed from there before the outer bag goes on.
  std::vector<std::string> files;
  for (const SampleGBag& inner : bag.gbags) {
    const std::string path = joinDosPath(kWork, inner.name);
    if (!packGBag(node, keeper, programs, inner, path, error)) return false;
    files.push_back(path);
  }
  for (const SampleQBag& qbag : bag.qbags) {
    const std::string path = joinDosPath(kWork, qbag.name);
    if (!squeezeQBag(node, keeper, programs, qbag, path, error)) return false;
    files.push_back(path);
  }
  keeper.record().beginFile(pathFromRoot(archive));
  if (!keeper.save(error)) return false;
  // On failure the gathered files are left in WORK with their finished entries, and the archive
  // stays on record as unfinished.
  if (!nodekit::runNodeCommand(
          programs, "", nodekit::packCommand(bag.kind, nodekit::PackInto::NewBag, archive, files),
          "cannot pack " + inQuotes(archive), error)) {
    return false;
  }
  // The bag holds the files now.
  for (const std::string& file : files) {
    node.remove(file);
    keeper.record().forget(pathFromRoot(file));
  }
  // This save also writes out the entries forgotten above. A stop before it leaves entries for
  // files already gone, never the archive without an entry.
  return keeper.finishMadeFile(archive, error);
}

}  // namespace

// Only the components are joined again, which drops the drive and the leading "\". "\MAILOUT" and
// "MAILOUT" thus become the same key, as put and forget need to find the entry made earlier.
std::string pathFromRoot(const std::string& dosPath) {
  std::string path;
  for (const std::string& component : splitDosPath(dosPath).components) {
    path = joinDosPath(path, component);
  }
  return path;
}

ProgramOptions nodeProgramOptions(const std::optional<std::string>& searchPath) {
  ProgramOptions options;
  // A program that stops to ask something meets the end of its input instead of waiting for a key.
  options.stdinFromNull = true;
  options.timeoutSeconds = 300;
  options.searchPath = searchPath;
  return options;
}

std::optional<std::string> prepareTarget(FileSystem& host, const std::string& given,
                                         const std::string& logDirectory, std::string& error) {
  // Trailing slashes go, so that "build/node//" becomes "build/node" and its last name is not
  // taken for a parent; a lone "/" is kept.
  std::string target = given;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) {
    error = "no directory given";
    return std::nullopt;
  }
  makeParents(host, target);
  // Making it comes first, and only Exists leads on to a closer look: a directory made just now
  // has nothing in it to check.
  if (!host.makeDirectory(target)) {
    if (host.lastError() != IoError::Exists) {
      error =
          "cannot make directory " + inQuotes(target) + ": " + describeIoError(host.lastError());
      return std::nullopt;
    }
    // Listing, reading the marker and clearing all go through this one handle rather than looking
    // the path up again, so they concern the same directory.
    std::unique_ptr<DirectoryHandle> root = host.openDirectory(target);
    if (!root) {
      if (host.lastError() == IoError::IsALink) {
        error = refusal(target, "it is a symbolic link; give the directory itself");
      } else if (host.lastError() == IoError::NotADirectory) {
        error = inQuotes(target) + " is not a directory";
      } else {
        error =
            "cannot open directory " + inQuotes(target) + ": " + describeIoError(host.lastError());
      }
      return std::nullopt;
    }
    std::vector<DirectoryItem> items;
    if (!root->list(items)) {
      error =
          "cannot read directory " + inQuotes(target) + ": " + describeIoError(root->lastError());
      return std::nullopt;
    }
    // An empty directory is taken as it is, without a marker. The handle is given away here, so
    // root must not be used after this line.
    if (!items.empty() && !clearEarlierNode(std::move(root), target, logDirectory, error)) {
      return std::nullopt;
    }
  }
  std::optional<std::string> root = host.hostPath(target);
  if (!root) error = "cannot find directory " + inQuotes(target) + " again";
  return root;
}

bool writeSampleNode(FileSystem& node, const SampleNode& contents, nodekit::NodePrograms& programs,
                     std::string& error) {
  // The record goes first, and grows before each thing is made, so that a node cut short
  // anywhere can be replaced by the next run.
  RecordKeeper keeper(node);
  // Saved while still empty, so that SAMPLE.TXT is there before anything else. A run stopped right
  // after this leaves a directory that readMarker takes as Ours, with no entries.
  if (!keeper.save(error)) return false;
  // Parents come before what they hold: GT before a log directory such as GT\LOGS, WORK before
  // WORK\PLAIN.
  for (const std::string& directory :
       {std::string("GT"), contents.logDirectory, std::string(kMailout), std::string(kWork),
        std::string(kPlain)}) {
    if (!makeDirectory(node, keeper, directory, error)) return false;
  }
  if (!writeNodeFile(node, keeper, "GT\\SCHEDULE.BBS", nodekit::dosText(contents.schedule),
                     error) ||
      !writeNodeFile(node, keeper, "GT\\GT.CNF", nodekit::dosText(contents.gtCnf), error)) {
    return false;
  }
  for (const SampleGBag& bag : contents.gbags) {
    if (!packGBag(node, keeper, programs, bag, joinDosPath(kMailout, bag.name), error)) {
      return false;
    }
  }
  // Squeezed straight into MAILOUT, with no G bag around them.
  for (const SampleQBag& bag : contents.looseQBags) {
    if (!squeezeQBag(node, keeper, programs, bag, joinDosPath(kMailout, bag.name), error)) {
      return false;
    }
  }
  // PLAIN lies inside WORK and has to go first.
  for (const char* directory : {kPlain, kWork}) {
    if (!node.removeDirectory(directory)) {
      error = "cannot remove the work directory " + inQuotes(directory) + ": " +
              describeIoError(node.lastError());
      return false;
    }
    keeper.record().forget(pathFromRoot(directory));
  }
  // Takes both work directories off the record at once; until then SAMPLE.TXT names directories
  // that may be gone already.
  return keeper.save(error);
}

}  // namespace zem::samplenode
