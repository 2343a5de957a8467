/*
 * Turns the command line into a MapOptions, has the inputs read into one RouteMap and writes its
 * summary out in the forms asked for. Parsing stays apart from the work: parseMapCommandLine only
 * fills the options, and runMap then goes step by step through own address, signals, scratch
 * directory, bags, history, output files and standard output. Once the bags are being read, a
 * failure no longer ends the run but is added to `problems`, and that list decides between exit
 * status 0 and 1. Remarks that are no failure go to `notes`. The scratch directory has to outlast
 * the bag jobs and dot, and is removed before the report is printed.
 */
#include "map/map_command.h"

#include <memory>

#include "common/run_values.h"
#include "common/text.h"
#include "io/temporary_tree.h"
#include "io/whole_file.h"
#include "map/bag_jobs.h"
#include "map/bag_reader.h"
#include "map/graph.h"
#include "map/history_report.h"
#include "map/history_trends.h"
#include "map/html_report.h"
#include "map/report.h"
#include "map/route_map.h"
#include "output/format.h"
#include "platform/program_end.h"
#include "platform/program_runner.h"
#include "posix/interrupts.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "run/host_config.h"

namespace zem::map {

namespace {

constexpr size_t kLongestRoutes = 5;
constexpr char kDotProgram[] = "dot";

// Compares directly rather than with std::isdigit, whose result is undefined for a negative char,
// and a byte above 0x7F can be one.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// One half of "NET/NODE": an optional "-", then 1 to 5 digits, within -32768..65535.
std::optional<int32_t> readHalf(std::string_view text) {
  // `i` is both the start of the digits and the sign flag: 1 after a "-", otherwise 0. A "+" is
  // not skipped, so it fails the digit check.
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const std::string_view digits = text.substr(i);
  // Five digits hold the value to 99999 at most, so the int32_t cannot overflow before the range
  // is checked. A lone "-" leaves no digits and is refused here.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int32_t value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (i == 1) value = -value;
  // The range is that of signed and unsigned 16-bit numbers together. Thus -1 and 65535 both pass,
  // and the callers' mask makes 0xFFFF of either.
  if (value < -32768 || value > 65535) return std::nullopt;
  return value;
}

// A dot that did not start is kept apart from one that failed, because runMap takes the first as a
// mere note when only the HTML page wanted the picture.
enum class Rendered { Yes, NoGraphviz, Failed };

// Renders the graph with Graphviz's dot in the scratch directory; `svg` gets the picture,
// `reason` says why there is none.
Rendered renderSvg(FileSystem& files, ProgramRunner& programs, const std::string& scratch,
                   const std::string& dot, std::string& svg, std::string& reason) {
  const std::string dotPath = scratch + "/map.dot";
  const std::string svgPath = scratch + "/map.svg";
  if (!replaceWholeFile(files, dotPath, dot, reason)) return Rendered::Failed;
  ProgramOptions options;
  // dot gets its graph from the file named in its arguments, so it has no business with the input
  // of zemtrack-map.
  options.stdinFromNull = true;
  const ProgramResult result =
      programs.runProgramWith(kDotProgram, {"-Tsvg", "-o", svgPath, dotPath}, options);
  // Asked before succeeded(), since a program that never started has no ending for howProgramEnded
  // to describe.
  if (!result.started) {
    reason = "Graphviz's dot is not installed (Debian package graphviz)";
    return Rendered::NoGraphviz;
  }
  if (!result.succeeded()) {
    reason = howProgramEnded(kDotProgram, result);
    return Rendered::Failed;
  }
  // An exit status of success is not enough: the picture must also be readable, or the result is
  // Failed with the reason from readWholeFile.
  return readWholeFile(files, svgPath, svg, reason) ? Rendered::Yes : Rendered::Failed;
}

// This node's address from SCHEDULE.BBS in GTPATH; `source` says where it was found.
std::optional<NetAddress> ownAddressOf(Platform& drive, std::string& source) {
  const std::optional<std::string> hostPath = readHostPath(drive);
  if (!hostPath) return std::nullopt;
  NetAddress own = 0;
  // This text goes no further. Not knowing the own address is no problem for the run: the summary
  // is made without it, and the text report says how to give it.
  std::string failure;
  if (!readOwnAddress(drive, *hostPath, own, failure)) return std::nullopt;
  // `source` is written only after the address has been read, so on the failing ways out above the
  // caller's string stays as it was.
  source = "read from " + inQuotes(*hostPath + "\\SCHEDULE.BBS");
  if (const std::optional<std::string> root = drive.hostPath("\\")) {
    source += " on the drive " + inQuotes(*root);
  }
  return own;
}

// The node's programs along PATH first, as zemtrack finds them, then the project's
// stand-ins where zemtrack-map can find them without PATH.
class NodeProgramRunner final : public ProgramRunner {
 public:
  NodeProgramRunner(Platform& platform, std::string searchPath)
      : runner_(platform), searchPath_(std::move(searchPath)) {}
  ProgramResult runProgramWith(std::string_view name, const std::vector<std::string>& args,
                               const ProgramOptions& options) override {
    ProgramOptions searched = options;
    // A search path set by the caller wins; only a missing one is filled in. The options come as a
    // const reference, hence the copy.
    if (!searched.searchPath) searched.searchPath = searchPath_;
    return runner_.runProgramWith(name, args, searched);
  }
  // Passed on from runner_, because that is the object which made the calls.
  IoError lastError() const override { return runner_.lastError(); }

 private:
  PosixProgramRunner runner_;
  std::string searchPath_;
};

std::string programSearchPath(HostSystem& host, const std::vector<std::string>& standIns) {
  std::string search = host.environment("PATH").value_or("");
  for (const std::string& dir : standIns) search += (search.empty() ? "" : ":") + dir;
  return search;
}

// When the report was made, as the page says it: the local time, or that of
// SOURCE_DATE_EPOCH, so that a page can be made again byte for byte.
std::string madeAt(HostSystem& host) {
  int64_t seconds = host.currentTime();
  if (const std::optional<std::string> fixed = host.environment("SOURCE_DATE_EPOCH")) {
    // These checks keep std::stoll from throwing: there is at least one character, all are digits,
    // and 12 digits fit easily into 64 bits. A value that fails them is passed over and the
    // current time stands.
    if (!fixed->empty() && fixed->size() <= 12 &&
        fixed->find_first_not_of("0123456789") == std::string::npos) {
      seconds = std::stoll(*fixed);
    }
  }
  const LocalTime time = host.localTime(seconds);
  return formatText("%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour,
                    time.minute);
}

// Judged by opening the file for reading, so one that exists but cannot be opened counts as not
// there.
bool fileIsThere(FileSystem& host, const std::string& path) {
  return host.open(path, OpenMode::Read, ShareMode::DenyNone) != nullptr;
}

// Host paths stay valid while programs run in work directories.
std::string absolutePath(FileSystem& host, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::optional<std::string> here = host.saveCurrentDirectory();
  // When the current directory cannot be told, the path is used as it was typed.
  if (!here) return path;
  // The slash is left out when the directory already ends in one: "out" in "/home" becomes
  // "/home/out", and in "/" it becomes "/out", not "//out".
  return *here + (here->back() == '/' ? "" : "/") + path;
}

}  // namespace

// Splits at the first slash only. In "1/2/3" the second half is "2/3", which readHalf refuses
// because of the slash. Node 0 is accepted, net 0 is not.
std::optional<NetAddress> parseOwnOption(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<int32_t> net = readHalf(text.substr(0, slash));
  const std::optional<int32_t> node = readHalf(text.substr(slash + 1));
  if (!net || !node || (*net & 0xFFFF) == 0) return std::nullopt;
  return composeNetAddress(*net, *node & 0xFFFF);
}

std::optional<uint16_t> parseNetOption(std::string_view text) {
  const std::optional<int32_t> net = readHalf(text);
  if (!net || (*net & 0xFFFF) == 0) return std::nullopt;
  // A negative net and its unsigned form name the same net: -286 and 65250 both give 65250.
  return static_cast<uint16_t>(*net & 0xFFFF);
}

namespace {

// A count for --min-messages, --graph-links and --jobs: 1 to 9 decimal digits.
std::optional<uint32_t> parseCount(std::string_view text) {
  // Nine digits reach 999999999, which fits in 32 bits, so the loop below cannot overflow. No sign
  // is accepted.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// Takes the value of one option that has one; false with `error` set for a bad one.
bool takeValue(const std::string& name, const std::string& value, MapOptions& options,
               std::string& error) {
  // Options that hold one value keep the last one given, while --node and --net add to their
  // lists. File names are taken unchecked; a bad one shows up only when the file is read or
  // written.
  if (name == "--dot") {
    options.dotFile = value;
  } else if (name == "--svg") {
    options.svgFile = value;
  } else if (name == "--html") {
    options.htmlFile = value;
  } else if (name == "--history") {
    options.historyFile = value;
  } else if (name == "--own") {
    options.ownAddress = parseOwnOption(value);
    if (!options.ownAddress) {
      error = "bad address " + inQuotes(value) + " for --own: give NET/NODE, such as 250/7";
      return false;
    }
  } else if (name == "--node") {
    const std::optional<NetAddress> node = parseOwnOption(value);
    if (!node) {
      error = "bad address " + inQuotes(value) + " for --node: give NET/NODE, such as 250/7";
      return false;
    }
    options.filter.nodes.push_back(*node);
  } else if (name == "--net") {
    const std::optional<uint16_t> net = parseNetOption(value);
    if (!net) {
      error = "bad net " + inQuotes(value) + " for --net: give a net number, such as 250";
      return false;
    }
    options.filter.nets.push_back(*net);
  } else {
    // The three count options share this branch. The name has passed takesValue, so what is
    // neither --min-messages nor --jobs is taken as --graph-links. An option added to takesValue
    // needs its own branch above, or its value would end up in graphLinks.
    const std::optional<uint32_t> count = parseCount(value);
    if (!count) {
      error = "bad count " + inQuotes(value) + " for " + name + ": give a whole number, such as 3";
      return false;
    }
    if (name == "--min-messages") {
      options.filter.minMessages = *count;
    } else if (name == "--jobs") {
      // Refused because 0 in options.jobs stands for "not given" and makes runMap use
      // defaultJobCount. For --graph-links a 0 is a valid value and goes through.
      if (*count == 0) {
        error = "bad count \"0\" for --jobs: give 1 or more";
        return false;
      }
      options.jobs = *count;
    } else {
      options.graphLinks = *count;
    }
  }
  return true;
}

// Decides whether the parser looks for a value, after "=" or in the next argument. The list and
// the branches of takeValue have to be kept in step.
bool takesValue(const std::string& name) {
  for (const char* option : {"--dot", "--svg", "--html", "--history", "--own", "--net", "--node",
                             "--min-messages", "--graph-links", "--jobs"}) {
    if (name == option) return true;
  }
  return false;
}

}  // namespace

bool parseMapCommandLine(const std::vector<std::string>& args, MapOptions& options,
                         std::string& error) {
  // Starts from the defaults, so nothing left in the caller's struct survives into this command
  // line.
  options = MapOptions{};
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as inputs, and after "--" so does whatever follows,
    // such as a file whose name begins with "-".
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Parsing goes on after --help, so a bad option later on the line still makes the command line
    // fail.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version" || arg == "-V") {
      options.version = true;
      continue;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
      continue;
    }
    const size_t equals = arg.find('=');
    // Without "=" the position is npos and the whole argument is the name. Only the first "="
    // splits: "--html=a=b" gives the value "a=b". Flags were compared whole above, so "--json=1"
    // ends up here as an unknown option.
    const std::string name = arg.substr(0, equals);
    if (!takesValue(name)) {
      error = "unknown option " + inQuotes(arg);
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken even when it begins with "-", which lets "--own -5/7" work.
      // Moving `i` on keeps it from being read again as an input or option.
      value = args[++i];
    }
    // Catches both an option at the end of the line with nothing after it and an empty value, as
    // in "--dot=".
    if (value.empty()) {
      error = "option " + inQuotes(name) + " needs a value";
      return false;
    }
    if (!takeValue(name, value, options, error)) return false;
  }
  if (options.inputs.empty() && !options.historyFile && !options.help && !options.version) {
    error = "no input given: name an outbound directory, a bag or --history FILE";
    return false;
  }
  return true;
}

// The default of 40 links and the exit statuses are spelled out by hand here. They have to follow
// kDefaultGraphLinks and the return values of runMap when those change.
std::string mapUsageText() {
  return "Usage: zemtrack-map [OPTION]... PATH...\n"
         "   or: zemtrack-map [OPTION]... --history FILE [PATH]...\n"
         "Reads the QRoute lines of the node's bags and shows which way the mail goes,\n"
         "how long it waits between two nodes, and where routes have gaps or loops.\n"
         "Nothing that is read is changed.\n"
         "\n"
         "Each PATH is an outbound directory (its G0*.* and Q*.* files are read), a G bag\n"
         "(ZIP or ARC), a squeezed Q bag or an unsqueezed one, told apart by content.\n"
         "G bags are unpacked into a private temporary directory by PKUNZIP.EXE -o or\n"
         "PKXARC.EXE -r, squeezed Q bags by NMSQ.EXE U, all looked up along PATH. The\n"
         "temporary directory is removed on every way out, Ctrl-C and a hang-up included.\n"
         "A G bag is held to zemtrack's limits on what it may hold, counted over it and\n"
         "every G bag inside it before any of its Q bags is read: one past them is named\n"
         "and left out whole.\n"
         "\n"
         "The report gives the messages and routes read, the distinct nodes, every link\n"
         "(from node, to node) with its message count and the median time between the two\n"
         "hops in hours (from their weekday and hour stamps, modulo one week; \"-\" when no\n"
         "message carries both stamps, as on the last link to the bag's destination), the\n"
         "gaps (where a route has */* or an unreadable entry), the routes in which a node\n"
         "appears twice, and the longest routes.\n"
         "\n"
         "Output:\n"
         "  --html FILE      write the whole report as one self-contained web page: a\n"
         "                   table of every link that sorts by any column, the gaps, loops\n"
         "                   and longest routes, and the graph (needs Graphviz's dot)\n"
         "  --dot FILE       write the network as a Graphviz graph: nodes by address, links\n"
         "                   weighted by message count and labelled with the median delay,\n"
         "                   gaps dashed through an \"unknown\" node, this node highlighted\n"
         "  --svg FILE       render that graph as SVG with Graphviz's dot (Debian package\n"
         "                   graphviz)\n"
         "  --graph-links N  draw only the N busiest links in the graph (default 40; 0 for\n"
         "                   all); the graph says how many it left out\n"
         "  --json           print the report as JSON instead of text\n"
         "  --quiet, -q      print no report on standard output (the files are written\n"
         "                   as asked; what failed is still said on standard error)\n"
         "  --history FILE   read the route history that zemtrack --history keeps too:\n"
         "                   per link the route lines per day and the delay's median and\n"
         "                   10th and 90th percentile per week, first and last seen, the\n"
         "                   busiest and slowest links, and how long the mail of each\n"
         "                   destination took to reach this node; in every output\n"
         "\n"
         "Filters, for every output alike:\n"
         "  --net N          only routes through a node of net N (may be repeated)\n"
         "  --node NET/NODE  only routes through that node (may be repeated; a route that\n"
         "                   passes any --net or --node given is kept)\n"
         "  --min-messages N only links (and gaps) that carry at least N messages\n"
         "\n"
         "  --own NET/NODE   this node's address; by default it is read from SCHEDULE.BBS\n"
         "                   in GTPATH (on the drive ZEMTRACK_DRIVE, as for zemtrack)\n"
         "  --jobs N         read N bags at a time (default: one per core); the report is\n"
         "                   the same whatever N\n"
         "  --help           show this text\n"
         "  --version        show the version\n"
         "\n"
         "Exit status: 0 when everything was read and written, 1 when an input could not\n"
         "be read (the report covers the rest) or an output could not be made, 2 for a bad\n"
         "command line. See zemtrack-map(1).\n";
}

std::string mapVersionText() {
  return std::string(kMapProgramName) + " (" + kProgramTitle + ")\n" + kMakerNotice + "\n";
}

int runMap(Platform& host, Platform& drive, const std::vector<std::string>& args,
           const std::vector<std::string>& standIns) {
  MapOptions options;
  std::string error;
  if (!parseMapCommandLine(args, options, error)) {
    host.writeStderr(std::string(kMapProgramName) + ": " + error + "\nTry '" + kMapProgramName +
                     " --help' for more information.\n");
    return 2;
  }
  // Answered before any directory is made or signal caught. With both options given, the help text
  // wins.
  if (options.help || options.version) {
    host.writeStdout(options.help ? mapUsageText() : mapVersionText());
    host.flushStdout();
    return 0;
  }
  // Only the HTML page uses this text. It stays empty when no address was given or found.
  std::string ownSource = options.ownAddress ? "given with --own" : "";
  if (!options.ownAddress) options.ownAddress = ownAddressOf(drive, ownSource);

  // Comes before the scratch directory is made, so that a signal arriving just after its creation
  // cannot end the program and leave it behind.
  catchCompanionInterrupts();
  const std::optional<std::string> made = host.makeScratchDirectory(kMapProgramName, error);
  if (!made) {
    host.writeStderr(std::string(kMapProgramName) + ": " + error + "\n");
    return 1;
  }
  TemporaryTree scratch(host, *made);

  RouteMap map;
  std::vector<std::string> problems;
  std::vector<MapInput> inputs;
  for (const std::string& input : options.inputs) {
    // The absolute path goes with the name as typed. The HTML page gets both, the typed names from
    // options.inputs and the full paths from this list.
    inputs.push_back({absolutePath(host, input), input});
  }
  const std::string searchPath = programSearchPath(host, standIns);
  // Holds searchPath by reference, which works because readInputs returns before either goes out
  // of scope. The platform is made first, since the runner is built over it.
  const JobToolsMaker makeTools = [&searchPath] {
    JobTools tools;
    tools.platform = std::make_unique<PosixPlatform>("/");
    tools.programs = std::make_unique<NodeProgramRunner>(*tools.platform, searchPath);
    return tools;
  };
  const unsigned jobs = options.jobs != 0 ? options.jobs : defaultJobCount();
  const ReadStatus read = readInputs(host, inputs, jobs, makeTools, scratch.path(), map, problems);
  // The second test catches a signal that came too late for readInputs to report it.
  if (read == ReadStatus::Interrupted || host.pendingInterrupt() != 0) {
    // Removed by hand, because endByInterrupt does not return and so no destructor of this
    // function would run.
    scratch.remove();
    host.flushStdout();
    endByInterrupt(host.pendingInterrupt());
  }

  PosixProgramRunner programs(host);
  const MapSummary summary = map.summarize(options.ownAddress, kLongestRoutes, options.filter);
  HistoryTrends trends;
  // A history that cannot be read is noted as a problem, and the report of the bags goes on.
  if (options.historyFile &&
      !readHistoryTrends(*options.historyFile, options.ownAddress, options.filter, trends, error)) {
    problems.push_back(error);
  }
  std::vector<std::string> notes;  // said on standard error, but no failure
  // A report of nothing (the bags all gone or none readable) is not worth the one it would
  // replace.
  const bool fromNothing =
      summary.messagesRead == 0 && (!options.historyFile || trends.routesKept == 0);
  // Clearing the option makes the steps below act as if the file had not been asked for. A file
  // that does not exist yet is still written, even from nothing. The note has to be made before
  // the reset, which drops the name.
  const auto keepsOld = [&](std::optional<std::string>& file) {
    if (!file || !fromNothing || !fileIsThere(host, *file)) return;
    notes.push_back(inQuotes(*file) + " is kept as it was: nothing was read to replace it with");
    file.reset();
  };
  keepsOld(options.dotFile);
  keepsOld(options.svgFile);
  keepsOld(options.htmlFile);
  if (options.dotFile || options.svgFile || options.htmlFile) {
    // Made once, so that the dot file and the picture in the SVG and the page come from the same
    // text.
    const std::string dot = formatDot(summary, options.graphLinks);
    if (options.dotFile && !replaceWholeFile(host, *options.dotFile, dot, error)) {
      problems.push_back(error);
    }
    std::string svg;
    std::string reason;
    // dot runs at most once for both outputs. The Failed of the other case is never looked at, as
    // both uses of `rendered` stand under the same two options.
    const Rendered rendered = options.svgFile || options.htmlFile
                                  ? renderSvg(host, programs, scratch.path(), dot, svg, reason)
                                  : Rendered::Failed;
    if (options.svgFile) {
      // For --svg a missing dot is as much a problem as a failing one, since the file asked for
      // cannot be made.
      if (rendered != Rendered::Yes) {
        problems.push_back("cannot render " + inQuotes(*options.svgFile) + ": " + reason);
      } else if (!replaceWholeFile(host, *options.svgFile, svg, error)) {
        problems.push_back(error);
      }
    }
    if (options.htmlFile) {
      HtmlPage page;
      page.inputs = options.inputs;
      for (const MapInput& input : inputs) page.inputPaths.push_back(input.hostPath);
      page.madeAt = madeAt(host);
      page.ownSource = ownSource;
      if (options.historyFile) {
        page.historyFile = options.historyFile;
        page.historySection = formatHistoryHtml(trends);
        page.linkTrends = trendPictures(trends);
      }
      // Uses the same summary and limit as formatDot above, so that the counts on the page go with
      // its picture.
      const GraphChoice choice = chooseGraphLinks(summary, options.graphLinks);
      page.graph.drawnLinks = choice.drawn.size();
      page.graph.candidateLinks = choice.candidates;
      if (rendered == Rendered::Yes) {
        page.graph.svg = svg;
      } else {
        page.graph.note = "No graph: " + reason + ". The tables below hold every link.";
        // The list chosen here sets the exit status. Without dot, --html alone adds a note and can
        // still end with 0; with --svg as well, the problem added above makes it 1.
        const std::string lack = inQuotes(*options.htmlFile) + " has no graph: " + reason;
        if (rendered == Rendered::NoGraphviz) {
          notes.push_back(lack);
        } else {
          problems.push_back(lack);
        }
      }
      // Copied as late as possible, so that the page names the failures of the steps before it. A
      // failure to write the page itself can only go to standard error.
      page.problems = problems;
      if (!replaceWholeFile(host, *options.htmlFile, formatHtmlReport(summary, page), error)) {
        problems.push_back(error);
      }
    }
  }
  // dot was the last to need it, and removing it now means that a slow reader of standard output
  // does not keep it on the disk.
  scratch.remove();

  // --quiet wins over --json. The JSON form carries the problems within it; the text form leaves
  // them to standard error.
  if (options.json && !options.quiet) {
    host.writeStdout(
        formatJsonReport(summary, problems, options.historyFile ? formatHistoryJson(trends) : ""));
  } else if (!options.quiet) {
    host.writeStdout(formatTextReport(summary) +
                     (options.historyFile ? formatHistoryText(trends) : ""));
  }
  // Flushed first so that on a shared terminal the report comes before the messages about it.
  host.flushStdout();
  for (const std::string& text : notes) {
    host.writeStderr(std::string(kMapProgramName) + ": " + text + "\n");
  }
  for (const std::string& problem : problems) {
    host.writeStderr(std::string(kMapProgramName) + ": " + problem + "\n");
  }
  // A signal caught while the files and the report were written has only been recorded so far. It
  // takes effect here, in place of an exit status.
  if (const int signal = host.pendingInterrupt()) endByInterrupt(signal);
  return problems.empty() ? 0 : 1;
}

}  // namespace zem::map
