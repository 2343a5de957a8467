#include "map/map_command.h"

#include <memory>

#include "map/bag_reader.h"
#include "map/report.h"
#include "map/route_map.h"
#include "platform/scratch.h"
#include "run/host_config.h"

namespace zem::map {

namespace {

constexpr size_t kLongestRoutes = 5;
constexpr char kDotProgram[] = "dot";

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// One half of "NET/NODE": an optional "-", then 1 to 5 digits, within -32768..65535.
std::optional<int32_t> readHalf(std::string_view text) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const std::string_view digits = text.substr(i);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int32_t value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (i == 1) value = -value;
  if (value < -32768 || value > 65535) return std::nullopt;
  return value;
}

// Writes `bytes` to a file beside `path` and renames it over `path`, so that an old file
// stays whole when anything fails.
bool writeWholeFile(Platform& platform, const std::string& path, const std::string& bytes,
                    std::string& error) {
  const std::string temporary = path + ".tmp";
  std::unique_ptr<File> file =
      platform.open(temporary, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!file) {
    error = "cannot create " + quoted(temporary) + ": " + describeIoError(platform.lastError());
    return false;
  }
  const bool written = file->write(bytes.data(), bytes.size());
  const IoError writeError = file->lastError();
  const bool closed = file->close();
  if (!written || !closed) {
    error = "cannot write " + quoted(path) + ": " +
            describeIoError(written ? file->lastError() : writeError);
    file.reset();
    platform.remove(temporary);
    return false;
  }
  file.reset();
  if (!platform.rename(temporary, path)) {
    error = "cannot write " + quoted(path) + ": " + describeIoError(platform.lastError());
    platform.remove(temporary);
    return false;
  }
  return true;
}

// Renders the graph with Graphviz's dot into `path`, by way of a file beside it.
bool renderSvg(Platform& platform, const std::string& scratch, const std::string& dot,
               const std::string& path, std::string& error) {
  const std::string dotPath = scratch + "/map.dot";
  if (!writeWholeFile(platform, dotPath, dot, error)) return false;
  const std::string temporary = path + ".tmp";
  ProgramOptions options;
  options.searchCurrentDirectory = false;
  options.stdinFromNull = true;
  const ProgramResult result =
      platform.runProgramWith(kDotProgram, {"-Tsvg", "-o", temporary, dotPath}, options);
  if (!result.started) {
    error = "cannot render " + quoted(path) +
            ": Graphviz's dot is not installed (Debian package graphviz)";
    return false;
  }
  if (!result.succeeded()) {
    error = "cannot render " + quoted(path) + ": dot " +
            (result.exitedNormally ? "exited with status " + std::to_string(result.exitStatus)
                                   : std::string("ended abnormally"));
    platform.remove(temporary);
    return false;
  }
  if (!platform.rename(temporary, path)) {
    error = "cannot write " + quoted(path) + ": " + describeIoError(platform.lastError());
    platform.remove(temporary);
    return false;
  }
  return true;
}

// Removes the scratch directory when it goes out of scope; remove() does it earlier.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string path) : path_(std::move(path)) {}
  ~ScratchDirectory() { remove(); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  void remove() {
    if (!path_.empty()) removeTree(path_);
    path_.clear();
  }

 private:
  std::string path_;
};

std::optional<NetAddress> ownAddressOf(Platform& drive) {
  const std::optional<std::string> hostPath = readHostPath(drive);
  if (!hostPath) return std::nullopt;
  NetAddress own = 0;
  std::string failure;
  if (!readOwnAddress(drive, *hostPath, own, failure)) return std::nullopt;
  return own;
}

// Host paths stay valid while programs run in work directories.
std::string absolutePath(Platform& host, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::optional<std::string> here = host.saveCurrentDirectory();
  if (!here) return path;
  return *here + (here->back() == '/' ? "" : "/") + path;
}

}  // namespace

std::optional<NetAddress> parseOwnOption(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<int32_t> net = readHalf(text.substr(0, slash));
  const std::optional<int32_t> node = readHalf(text.substr(slash + 1));
  if (!net || !node || (*net & 0xFFFF) == 0) return std::nullopt;
  return composeNetAddress(*net, *node & 0xFFFF);
}

bool parseMapCommandLine(const std::vector<std::string>& args, MapOptions& options,
                         std::string& error) {
  options = MapOptions{};
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--dot" && name != "--svg" && name != "--own") {
      error = "unknown option " + quoted(arg);
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = "option " + quoted(name) + " needs a value";
      return false;
    }
    if (value.empty()) {
      error = "option " + quoted(name) + " needs a value";
      return false;
    }
    if (name == "--dot") {
      options.dotFile = value;
    } else if (name == "--svg") {
      options.svgFile = value;
    } else {
      options.ownAddress = parseOwnOption(value);
      if (!options.ownAddress) {
        error = "bad address " + quoted(value) + " for --own: give NET/NODE, such as 250/7";
        return false;
      }
    }
  }
  if (options.inputs.empty() && !options.help) {
    error = "no input given: name an outbound directory or a bag";
    return false;
  }
  return true;
}

std::string mapUsageText() {
  return "Usage: zemtrack-map [OPTION]... PATH...\n"
         "Reads the QRoute lines of the node's bags and shows which way the mail goes,\n"
         "how long it waits between two nodes, and where routes have gaps or loops.\n"
         "Nothing that is read is changed.\n"
         "\n"
         "Each PATH is an outbound directory (its G0*.* and Q*.* files are read), a G bag\n"
         "(ZIP or ARC), a squeezed Q bag or an unsqueezed one, told apart by content.\n"
         "G bags are unpacked into a private temporary directory by PKUNZIP.EXE -o or\n"
         "PKXARC.EXE -r, squeezed Q bags by NMSQ.EXE U, all looked up along PATH. The\n"
         "temporary directory is removed on every way out, Ctrl-C included.\n"
         "\n"
         "The report gives the messages and routes read, the distinct nodes, every link\n"
         "(from node, to node) with its message count and the median time between the two\n"
         "hops in hours (from their weekday and hour stamps, modulo one week; \"-\" when no\n"
         "message carries both stamps, as on the last link to the bag's destination), the\n"
         "routes with a gap marker (*/*), the routes in which a node appears twice, and the\n"
         "longest routes.\n"
         "\n"
         "Options:\n"
         "  --dot FILE       write the network as a Graphviz graph: nodes by address, links\n"
         "                   weighted by message count and labelled with the median delay,\n"
         "                   this node highlighted\n"
         "  --svg FILE       render that graph as SVG with Graphviz's dot (Debian package\n"
         "                   graphviz)\n"
         "  --json           print the report as JSON instead of text\n"
         "  --own NET/NODE   this node's address; by default it is read from SCHEDULE.BBS\n"
         "                   in GTPATH (on the drive ZEMTRACK_DRIVE, as for zemtrack)\n"
         "  --help           show this text\n"
         "\n"
         "Exit status: 0 when everything was read and written, 1 when an input could not\n"
         "be read (the report covers the rest) or an output could not be made, 2 for a bad\n"
         "command line.\n";
}

int runMap(Platform& host, Platform& drive, const std::vector<std::string>& args) {
  MapOptions options;
  std::string error;
  if (!parseMapCommandLine(args, options, error)) {
    host.writeStderr(std::string(kMapProgramName) + ": " + error + "\nTry '" + kMapProgramName +
                     " --help' for more information.\n");
    return 2;
  }
  if (options.help) {
    host.writeStdout(mapUsageText());
    host.flushStdout();
    return 0;
  }
  if (!options.ownAddress) options.ownAddress = ownAddressOf(drive);

  catchInterrupts();
  const std::optional<std::string> made = makeScratchDirectory(kMapProgramName, error);
  if (!made) {
    host.writeStderr(std::string(kMapProgramName) + ": " + error + "\n");
    return 1;
  }
  ScratchDirectory scratch(*made);

  RouteMap map;
  BagReader reader(host, map, scratch.path());
  bool interrupted = false;
  for (const std::string& input : options.inputs) {
    if (reader.readInput(absolutePath(host, input), input) == ReadStatus::Interrupted) {
      interrupted = true;
      break;
    }
  }
  if (interrupted || pendingInterrupt() != 0) {
    scratch.remove();
    host.flushStdout();
    endByInterrupt(pendingInterrupt());
  }

  std::vector<std::string> problems = reader.problems();
  const MapSummary summary = map.summarize(options.ownAddress, kLongestRoutes);
  if (options.dotFile || options.svgFile) {
    const std::string dot = formatDot(summary);
    if (options.dotFile && !writeWholeFile(host, *options.dotFile, dot, error)) {
      problems.push_back(error);
    }
    if (options.svgFile && !renderSvg(host, scratch.path(), dot, *options.svgFile, error)) {
      problems.push_back(error);
    }
  }
  scratch.remove();

  host.writeStdout(options.json ? formatJsonReport(summary, problems) : formatTextReport(summary));
  host.flushStdout();
  for (const std::string& problem : problems) {
    host.writeStderr(std::string(kMapProgramName) + ": " + problem + "\n");
  }
  if (const int signal = pendingInterrupt()) endByInterrupt(signal);
  return problems.empty() ? 0 : 1;
}

}  // namespace zem::map
