// zemtrack-sample-node: writes a sample GT Power node to try zemtrack on, and shows one of
// its messages decoded.
//
//   zemtrack-sample-node [DIRECTORY]
//   zemtrack-sample-node --show DIRECTORY [G-BAG Q-BAG [MESSAGE]]
//   zemtrack-sample-node --help | --version
//
// DIRECTORY defaults to sample-node in the build directory when the program runs from a
// build tree, else to sample-node in the current directory. The node's programs (NMSQ.EXE,
// PKZIP.EXE, PKARC.EXE, PKUNZIP.EXE, PKXARC.EXE) are looked up beside this program first,
// then in the installed stand-ins' directory (lib/zemtrack/bin beside its bin), then along
// PATH. Exit status 0 on success, 1 on failure, 2 for a bad command line.
#include <optional>
#include <string>
#include <vector>

#include "common/run_values.h"
#include "common/text.h"
#include "nodekit/node_programs.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "posix/stand_in_directories.h"
#include "samplenode/node_writer.h"
#include "samplenode/sample_node.h"
#include "samplenode/show_message.h"

namespace zem::samplenode {
namespace {

constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;

constexpr char kUsage[] =
    "usage: zemtrack-sample-node [DIRECTORY]\n"
    "       zemtrack-sample-node --show DIRECTORY [G-BAG Q-BAG [MESSAGE]]\n"
    "\n"
    "Writes a sample GT Power node (250/7) into DIRECTORY, which stands for its DOS drive:\n"
    "GT\\SCHEDULE.BBS, GT\\GT.CNF and MAILOUT with G bags of echomail to try zemtrack on.\n"
    "DIRECTORY must be new, empty, or a sample node written before, which is replaced\n"
    "when it holds only what its SAMPLE.TXT records and zemtrack's runs made.\n"
    "--show prints one message of a Q bag in a G bag of MAILOUT (by default message 1 of\n"
    "Q0000012.001 in G0000012.250) with its control bytes made visible.\n"
    "--help shows this text, --version the version. See zemtrack-sample-node(1).\n";

// Keeps the trailing slash, so that a file name can be appended directly: "build/bin/tool" gives
// "build/bin/". A path without a slash gives an empty string, which programDirectory passes on as
// "found along PATH".
std::string directoryPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A path that ends in a slash gives an empty string, so the test for "bin" in defaultTarget needs
// a binDir without a trailing slash.
std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The address that a G bag's name carries: net in the extension, node in characters 6-8.
std::string addressOfName(const std::string& name) {
  // Skips anything but digits and loses leading zeros by going through an integer: "012" becomes
  // "12", and a part without digits becomes "0".
  auto number = [](const std::string& digits) {
    unsigned value = 0;
    for (char c : digits) {
      if (c >= '0' && c <= '9') value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return std::to_string(value);
  };
  // A full name has eight characters, a dot and three more; the length test also keeps both substr
  // calls in range. For "G0000012.250", positions 9 to 11 hold "250" and positions 5 to 7 hold
  // "012", which gives "250/12".
  if (name.size() < 12) return "?";
  return number(name.substr(9, 3)) + "/" + number(name.substr(5, 3));
}

const char* kindName(PackerKind kind) {
  return kind == PackerKind::Arc ? "ARC" : "ZIP";
}

void listQBag(std::string& out, const std::string& indent, const SampleQBag& bag) {
  out += indent + bag.name + "  " + std::to_string(bag.messages.size()) +
         " messages, bag header \"" + bag.shownHeader + "\"\n";
  out += indent + "    " + bag.note + "\n";
}

// Calls itself for the inner G bags with four more spaces of indent at each level. Only a
// top-level bag is shown with an address. Inner G bags come before Q bags, the order in which
// packGBag makes them.
void listGBag(std::string& out, const std::string& indent, const std::string& path,
              const SampleGBag& bag, bool topLevel) {
  out += indent + path + "  " + kindName(bag.kind) + " G bag";
  out += topLevel ? " for " + addressOfName(bag.name) + "\n" : ", packed inside the one above\n";
  for (const SampleGBag& inner : bag.gbags)
    listGBag(out, indent + "    ", inner.name, inner, false);
  for (const SampleQBag& qbag : bag.qbags) listQBag(out, indent + "    ", qbag);
}

// A word as the shell takes it literally: as it is when it holds nothing special, else in
// single quotes.
std::string shellWord(const std::string& word) {
  // An empty word is not plain: it has to come out as '' to remain a word in the shell.
  bool plain = !word.empty();
  for (char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',';
    plain = plain && safe;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes them, adds an escaped quote
      // and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string listing(const SampleNode& node, const std::string& root,
                    const std::string& programsDir) {
  std::string out = "Sample GT Power node 250/7 written to " + root + ":\n";
  out += "  GT\\SCHEDULE.BBS  NET=250, NODE=7: this node's address\n";
  out += "  GT\\GT.CNF        LO=" + node.logDirectory +
         ": where ZEMTRACK.LOG and ZEMTRACK.DAT will be\n";
  for (const SampleGBag& bag : node.gbags) listGBag(out, "  ", "MAILOUT\\" + bag.name, bag, true);
  for (const SampleQBag& bag : node.looseQBags) {
    out +=
        "  MAILOUT\\" + bag.name + "  a Q bag lying loose in MAILOUT: zemtrack leaves it alone\n";
  }
  out += "Run zemtrack on it with:\n  ZEMTRACK_DRIVE=" + shellWord(root) +
         " GTPATH='C:\\GT' PATH=" +
         (programsDir.empty() ? std::string("<NMSQ.EXE's directory>") : shellWord(programsDir)) +
         ":$PATH zemtrack\n";
  return out;
}

// The directory that holds this program, made absolute; empty when the host does not say
// and it was found along PATH.
std::string programDirectory(const std::string& argv0) {
  const std::string running = runningProgramDirectory();
  if (!running.empty()) return running;
  const std::string dir = directoryPart(argv0);
  if (dir.empty()) return dir;
  PosixPlatform self(dir);  // a relative drive root is made absolute
  return self.driveRoot();
}

// The first of the stand-ins' directories that holds the squeezer, for the hint of how to
// run zemtrack on the node; empty when the programs come from PATH.
std::string programsDirectory(FileSystem& host, const std::vector<std::string>& standIns) {
  for (const std::string& dir : standIns) {
    if (host.open(dir + "/NMSQ.EXE", OpenMode::Read, ShareMode::DenyNone)) return dir;
  }
  return {};
}

std::string defaultTarget(FileSystem& host, const std::string& binDir) {
  if (!binDir.empty() && lastComponent(binDir) == "bin") {
    const std::string buildDir = directoryPart(binDir);
    if (host.open(buildDir + "CMakeCache.txt", OpenMode::Read, ShareMode::DenyNone)) {
      return buildDir + "sample-node";
    }
  }
  return "sample-node";
}

bool parseMessageNumber(const std::string& text, size_t& number) {
  // Five digits at most keep the value at 99999 or below. "007" gives 7, while "0" is refused
  // because messages count from 1. On failure `number` may already have been changed, so use it
  // only after a true result.
  if (text.empty() || text.size() > 5) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  return number > 0;
}

int fail(Console& host, const std::string& error) {
  host.writeStderr("zemtrack-sample-node: " + error + "\n");
  return kFailed;
}

int run(const std::vector<std::string>& argv) {
  PosixPlatform host("/");  // paths on the command line are host paths
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  const std::string binDir = programDirectory(argv.empty() ? std::string() : argv[0]);

  std::optional<std::string> searchPath;
  const std::optional<std::string> path = host.environment("PATH");
  const std::vector<std::string> standIns = standInDirectories(binDir);
  if (!standIns.empty()) {
    std::string search;
    for (const std::string& dir : standIns) search += (search.empty() ? "" : ":") + dir;
    searchPath = path && !path->empty() ? search + ":" + *path : search;
  }

  bool show = false;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    host.writeStdout(kUsage);
    return 0;
  }
  if (!args.empty() && (args[0] == "--version" || args[0] == "-V")) {
    host.writeStdout(std::string("zemtrack-sample-node (") + kProgramTitle + ")\n" + kMakerNotice +
                     "\n");
    return 0;
  }
  if (!args.empty() && args[0] == "--show") {
    show = true;
    args.erase(args.begin());
  }
  if ((!show && args.size() > 1) ||
      (show && (args.empty() || args.size() == 2 || args.size() > 4)) ||
      (!args.empty() && !args[0].empty() && args[0][0] == '-')) {
    host.writeStderr(kUsage);
    return kBadCommandLine;
  }

  if (show) {
    ShowRequest request;
    if (args.size() >= 3) {
      request.gbag = args[1];
      request.qbag = args[2];
    }
    if (args.size() == 4 && !parseMessageNumber(args[3], request.message)) {
      host.writeStderr("zemtrack-sample-node: bad message number " + inQuotes(args[3]) + "\n");
      return kBadCommandLine;
    }
    const std::optional<std::string> root = host.hostPath(args[0]);
    if (!root) return fail(host, "cannot find directory " + inQuotes(args[0]));
    PosixPlatform node(*root);
    if (!node.changeDirectory("\\")) {
      return fail(host, "cannot show " + inQuotes(args[0]) + ": directory not found");
    }
    PosixProgramRunner runner(node);
    nodekit::ProgramsByName programs(runner, nodeProgramOptions(searchPath), kNotFoundHint);
    std::string text;
    std::string error;
    if (!showMessage(node, programs, request, text, error)) return fail(host, error);
    host.writeStdout(text);
    return 0;
  }

  const std::string target = args.empty() ? defaultTarget(host, binDir) : args[0];
  const SampleNode contents = sampleNode();
  std::string error;
  const std::optional<std::string> root =
      prepareTarget(host, target, pathFromRoot(contents.logDirectory), error);
  if (!root) return fail(host, error);
  PosixPlatform node(*root);
  if (!node.changeDirectory("\\")) return fail(host, "cannot enter " + inQuotes(*root));
  PosixProgramRunner runner(node);
  nodekit::ProgramsByName programs(runner, nodeProgramOptions(searchPath), kNotFoundHint);
  if (!writeSampleNode(node, contents, programs, error)) return fail(host, error);
  host.writeStdout(listing(contents, node.driveRoot(), programsDirectory(host, standIns)));
  return 0;
}

}  // namespace
}  // namespace zem::samplenode

int main(int argc, char** argv) {
  return zem::samplenode::run(std::vector<std::string>(argv, argv + argc));
}
