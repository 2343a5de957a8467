#include "samplenode/node_writer.h"

#include <memory>
#include <vector>

#include "common/text.h"
#include "platform/dos_rules.h"
#include "platform/posix_programs.h"
#include "platform/program_end.h"

namespace zem::samplenode {

namespace {

// The directories that a sample node and the runs on it make below its root, "$" being the
// scratch directory of a run that was cut short inside a G bag.
constexpr const char* kKnownDirectories[] = {"MAILOUT", "GT", "LOGS", "WORK", "PLAIN", "SHOW", "$"};
// G bags are nested this deep at most in anything the node's runs leave behind.
constexpr int kMaxDepth = 16;

constexpr char kWork[] = "WORK";
constexpr char kPlain[] = "WORK\\PLAIN";

std::string hostJoin(const std::string& directory, const char* name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool directoryExists(Platform& platform, const std::string& path) {
  // A path through a missing directory does not resolve; a missing last component does.
  return platform.hostPath(hostJoin(path, "X")).has_value();
}

// Removes the ordinary files of `directory` (but the marker at the node's root) and of the
// known directories below it, and each of those directories that this leaves empty.
void clearDirectory(Platform& platform, const std::string& directory, int depth) {
  std::vector<DirEntry> files;
  if (platform.findFiles(hostJoin(directory, "*.*"), files)) {
    for (const DirEntry& file : files) {
      if (depth == 0 && file.name == kMarkerName) continue;  // goes last
      platform.remove(hostJoin(directory, file.name.c_str()));
    }
  }
  if (depth >= kMaxDepth) return;
  for (const char* name : kKnownDirectories) {
    const std::string below = hostJoin(directory, name);
    if (!directoryExists(platform, below)) continue;
    clearDirectory(platform, below, depth + 1);
    platform.removeDirectory(below);
  }
}

bool holdsSampleNode(Platform& host, const std::string& target) {
  const std::unique_ptr<File> marker =
      host.open(hostJoin(target, kMarkerName), OpenMode::Read, ShareMode::DenyNone);
  if (!marker) return false;
  const std::string signature = kMarkerSignature;
  std::string head(signature.size(), '\0');
  return marker->read(head.data(), head.size()) == static_cast<int64_t>(head.size()) &&
         head == signature;
}

// Makes every missing directory on the way to `target`; failures show later.
void makeParents(Platform& host, const std::string& target) {
  for (size_t cut = target.find('/', 1); cut != std::string::npos;
       cut = target.find('/', cut + 1)) {
    host.makeDirectory(target.substr(0, cut));
  }
}

std::string markerText() {
  return std::string(kMarkerSignature) +
         "\n\n"
         "This directory stands for the DOS drive of a sample GT Power node, 250/7, made by\n"
         "zemtrack-sample-node. Running that program again on this directory replaces\n"
         "everything here with a fresh node.\n"
         "\n"
         "  GT\\SCHEDULE.BBS   the node's address (NET=, NODE=)\n"
         "  GT\\GT.CNF         LO=, the directory of ZEMTRACK.LOG and ZEMTRACK.DAT\n"
         "  MAILOUT           the outbound echomail: G bags, and two loose Q bags\n";
}

// Squeezes the bag under its own name into `destination`.
bool squeezeQBag(Platform& node, const ProgramLookup& programs, const SampleQBag& bag,
                 const std::string& destination, std::string& error) {
  const std::string plain = joinDosPath(kPlain, bag.name);
  if (!writeWholeFile(node, plain, unsqueezedBag(bag), error)) return false;
  const bool squeezed = runNodeProgram(node, programs, "NMSQ.EXE", {"S", plain, destination},
                                       "cannot squeeze " + inQuotes(bag.name), error);
  node.remove(plain);
  return squeezed;
}

// Packs the G bag's inner G bags and Q bags into `archive`, inner ones first, and removes
// them. The bag is new: "-a" makes it ("-m" moves files only into a bag that is there).
bool packGBag(Platform& node, const ProgramLookup& programs, const SampleGBag& bag,
              const std::string& archive, std::string& error) {
  std::vector<std::string> args = {"-a", archive};
  for (const SampleGBag& inner : bag.gbags) {
    const std::string path = joinDosPath(kWork, inner.name);
    if (!packGBag(node, programs, inner, path, error)) return false;
    args.push_back(path);
  }
  for (const SampleQBag& qbag : bag.qbags) {
    const std::string path = joinDosPath(kWork, qbag.name);
    if (!squeezeQBag(node, programs, qbag, path, error)) return false;
    args.push_back(path);
  }
  const char* packer = bag.kind == PackerKind::Arc ? "PKARC.EXE" : "PKZIP.EXE";
  if (!runNodeProgram(node, programs, packer, args, "cannot pack " + inQuotes(archive), error)) {
    return false;
  }
  for (size_t i = 2; i < args.size(); ++i) node.remove(args[i]);
  return true;
}

bool makeDirectory(Platform& node, const std::string& path, std::string& error) {
  if (node.makeDirectory(path) || node.lastError() == IoError::Exists) return true;
  error = "cannot make directory " + inQuotes(path) + ": " + describeIoError(node.lastError());
  return false;
}

}  // namespace

std::string dosText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool writeWholeFile(Platform& platform, const std::string& dosPath, const std::string& bytes,
                    std::string& error) {
  std::unique_ptr<File> file =
      platform.open(dosPath, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!file) {
    error = "cannot create " + inQuotes(dosPath) + ": " + describeIoError(platform.lastError());
    return false;
  }
  if (!file->write(bytes.data(), bytes.size()) || !file->close()) {
    error = "cannot write " + inQuotes(dosPath) + ": " + describeIoError(file->lastError());
    return false;
  }
  return true;
}

std::optional<std::string> prepareTarget(Platform& host, const std::string& given,
                                         std::string& error) {
  std::string target = given;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) {
    error = "no directory given";
    return std::nullopt;
  }
  makeParents(host, target);
  if (!host.makeDirectory(target)) {
    if (host.lastError() != IoError::Exists) {
      error =
          "cannot make directory " + inQuotes(target) + ": " + describeIoError(host.lastError());
      return std::nullopt;
    }
    if (holdsSampleNode(host, target)) {
      clearDirectory(host, target, 0);
      const std::string marker = hostJoin(target, kMarkerName);
      host.remove(marker);
      if (!host.removeDirectory(target)) {
        // Still a sample node, so that the next call can finish the job.
        std::string ignored;
        writeWholeFile(host, marker, dosText(markerText()), ignored);
        error = "cannot clear the earlier sample node in " + inQuotes(target) +
                ": it holds files that zemtrack-sample-node did not make; remove them by hand";
        return std::nullopt;
      }
    } else if (!host.removeDirectory(target)) {
      // Only an empty directory can be removed: anything else is not ours to overwrite.
      if (host.lastError() == IoError::NotADirectory) {
        error = inQuotes(target) + " is not a directory";
      } else {
        error = "refusing to overwrite " + inQuotes(target) +
                ": it is not empty and holds no sample node (no " + kMarkerName +
                " of zemtrack-sample-node)";
      }
      return std::nullopt;
    }
    if (!host.makeDirectory(target)) {
      error =
          "cannot make directory " + inQuotes(target) + ": " + describeIoError(host.lastError());
      return std::nullopt;
    }
  }
  std::optional<std::string> root = host.hostPath(target);
  if (!root) error = "cannot find directory " + inQuotes(target) + " again";
  return root;
}

bool runNodeProgram(Platform& node, const ProgramLookup& programs, const std::string& program,
                    const std::vector<std::string>& args, const std::string& action,
                    std::string& error) {
  std::string discarded;
  ProgramOptions options;
  options.stdinFromNull = true;
  options.timeoutSeconds = 300;
  options.capturedStdout = &discarded;
  options.searchPath = programs.searchPath;
  PosixProgramRunner runner(node);
  const ProgramResult result = runner.runProgramWith(program, args, options);
  if (result.succeeded()) return true;
  if (!result.started) {
    error = action + ": cannot start " + inQuotes(program) +
            " (not found beside zemtrack-sample-node or along PATH)";
  } else {
    error = action + ": " + howProgramEnded(program, result);
  }
  return false;
}

bool writeSampleNode(Platform& node, const SampleNode& contents, const ProgramLookup& programs,
                     std::string& error) {
  // The marker goes first, so that a node cut short can be replaced by the next run.
  if (!writeWholeFile(node, kMarkerName, dosText(markerText()), error)) return false;
  for (const std::string& directory :
       {std::string("GT"), contents.logDirectory, std::string("MAILOUT"), std::string(kWork),
        std::string(kPlain)}) {
    if (!makeDirectory(node, directory, error)) return false;
  }
  if (!writeWholeFile(node, "GT\\SCHEDULE.BBS", dosText(contents.schedule), error) ||
      !writeWholeFile(node, "GT\\GT.CNF", dosText(contents.gtCnf), error)) {
    return false;
  }
  for (const SampleGBag& bag : contents.gbags) {
    if (!packGBag(node, programs, bag, "MAILOUT\\" + bag.name, error)) return false;
  }
  for (const SampleQBag& bag : contents.looseQBags) {
    if (!squeezeQBag(node, programs, bag, "MAILOUT\\" + bag.name, error)) return false;
  }
  node.removeDirectory(kPlain);
  if (!node.removeDirectory(kWork)) {
    error = "cannot remove the work directory " + inQuotes(kWork) + ": " +
            describeIoError(node.lastError());
    return false;
  }
  return true;
}

}  // namespace zem::samplenode
