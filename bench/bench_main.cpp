// zem-bench: the benchmarks of bench/run.sh, one figure per command. Each figure sets the
// program's work against a plain job on the same data in the same run and prints one line:
// the figure, its ratio, its target and whether it is met, with the times behind it.
//
//   zem-bench make-bag MB          the large unsqueezed Q bag \BENCH\PLAIN.QB
//   zem-bench rewrite RUNS         1: rewrite against a plain copy and a perl line filter
//   zem-bench rewrite-once         one rewrite alone, for the memory figure (run.sh)
//   zem-bench copy-once            one plain copy of the bag alone, for profiling
//   zem-bench loop-once            the plain loop of figure 3 once over \MAILOUT, likewise
//   zem-bench squeezer RUNS        2: NMSQ.EXE S and U against gzip -1 and gzip -d
//   zem-bench overhead G Q M RUNS  3: full runs against the same program calls in a loop
//   zem-bench scaling RUNS         4: unchanged runs of 1,000 to 100,000 G bags
//   zem-bench database RUNS        4: loading and saving the database of the last scaling
//   zem-bench onegbag RUNS         6: per Q bag in one G bag of 1,200 against one of 300
//   zem-bench history-year FILE [LINES]  a year of a busy node's route history (no drive)
//   zem-bench history-rewrite RUNS 7a: the rewrite with its route lines kept, against without
//   zem-bench history-run G Q M RUNS 7b: full runs with a year's history on, against off
//   zem-bench history-map RUNS     8: zemtrack-map's page of a year's history, against reading
//                                  its rows with sqlite3
//   zem-bench map G Q M RUNS       9: zemtrack-map of a node on every core against one job
//   zem-bench skip BAGS RUNS      10: a run over that many unchanged G bags (100,000 in
//                                  run.sh), its console in a file, against find listing
//                                  them; and its write calls
//
// Every figure works on a drive of its own, never on the host's root, the current directory
// or a node: without ZEMTRACK_DRIVE, a new temporary directory under $TMPDIR (or /tmp) that
// goes when the command ends; with it (run.sh makes one temporary drive for all its figures,
// which share the bag and the database), only an empty directory or one that holds the
// \BENCH.TXT that zem-bench writes into each drive it takes. zemtrack, zemtrack-map,
// NMSQ.EXE and the packers are found along PATH and see the drive through ZEMTRACK_DRIVE and
// GTPATH=\GT. Exit status 0 when the figure was measured (met or not), 1 when a job failed, the
// arguments are wrong or the drive is refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bagdb/bagdb.h"
#include "common/text.h"
#include "history/route_history.h"
#include "history_year.h"
#include "io/replacement_file.h"
#include "io/text_stream.h"
#include "measure.h"
#include "posix/posix_platform.h"
#include "workload.h"

namespace zem::bench {

namespace {

namespace fs = std::filesystem;

constexpr char kDriveMark[] = "BENCH.TXT";
constexpr char kDriveMarkText[] = "A drive made by zem-bench for its figures.\r\n";
constexpr char kPlainBag[] = "\\BENCH\\PLAIN.QB";
constexpr char kRewritten[] = "\\BENCH\\OUT.QB";
constexpr char kSqueezed[] = "\\BENCH\\SQ.QB";
constexpr char kUnsqueezed[] = "\\BENCH\\UNSQ.QB";
constexpr char kGzipped[] = "\\BENCH\\PLAIN.GZ";
constexpr char kSkipConsole[] = "\\BENCH\\CONSOLE.TXT";
constexpr char kSkipListing[] = "\\BENCH\\FIND.TXT";
constexpr char kSkipTrace[] = "\\BENCH\\STRACE.TXT";
constexpr char kDatabase[] = "\\GT\\LOGS\\ZEMTRACK.DAT";
constexpr char kLog[] = "\\GT\\LOGS\\ZEMTRACK.LOG";
constexpr char kMapDotAll[] = "\\BENCH\\MAPALL.DOT";
constexpr char kMapDotOne[] = "\\BENCH\\MAPONE.DOT";
constexpr char kYearHistory[] = "\\BENCH\\YEAR.DB";
constexpr char kRunHistory[] = "\\BENCH\\RUN.DB";
constexpr uint32_t kBusyNodeLinesPerDay = 2000;

double megabytes(int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// One figure line: name, ratio, target, verdict, and the times behind it.
void printFigure(const char* figure, double ratio, const char* relation, double target,
                 const std::string& detail) {
  const bool met = relation[0] == '<' ? ratio <= target : ratio >= target;
  std::printf("%-42s %8.2f x   target %s %.2f   %-6s %s\n", figure, ratio, relation, target,
              met ? "met" : "MISSED", detail.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// A figure that is a count, not a ratio.
void printCount(const char* figure, double count, const char* relation, double target,
                const std::string& detail) {
  const bool met = relation[0] == '<' ? count < target : count >= target;
  std::printf("%-42s %8.0f     target %s %.0f   %-6s %s\n", figure, count, relation, target,
              met ? "met" : "MISSED", detail.c_str());
  std::fflush(stdout);
}

int fail(const std::string& error) {
  std::fprintf(stderr, "zem-bench: %s\n", error.c_str());
  return 1;
}

// The drive of one command, as the head of this file says; a drive of its own is removed
// with everything in it when the BenchDrive goes, also when a figure failed.
class BenchDrive {
 public:
  BenchDrive() = default;
  ~BenchDrive() {
    if (own_) host_.removeTree(root_);
  }
  BenchDrive(const BenchDrive&) = delete;
  BenchDrive& operator=(const BenchDrive&) = delete;

  // Takes the drive and hands it to the programs to come; false with `error` set when the
  // drive given is refused or none can be made.
  bool take(std::string& error) {
    const std::optional<std::string> given = host_.environment("ZEMTRACK_DRIVE");
    if (given && !given->empty()) {
      std::error_code failure;
      const fs::path root = fs::absolute(*given, failure);
      if (failure || !fs::is_directory(root, failure)) {
        error = "cannot take the drive " + inQuotes(*given) + ": not a directory";
        return false;
      }
      if (!fs::is_empty(root, failure) && !fs::is_regular_file(root / kDriveMark, failure)) {
        error = "refusing the drive " + inQuotes(*given) + ": it is not empty and holds no " +
                kDriveMark + " (unset ZEMTRACK_DRIVE for a temporary drive)";
        return false;
      }
      root_ = root.lexically_normal().string();
    } else {
      const std::optional<std::string> made = host_.makeScratchDirectory("zem-bench", error);
      if (!made) return false;
      root_ = *made;
      own_ = true;
    }
    PosixPlatform drive(root_);
    std::unique_ptr<File> mark =
        drive.open(std::string("\\") + kDriveMark, OpenMode::CreateTruncate, ShareMode::DenyWrite);
    const std::string_view text = kDriveMarkText;
    if (!mark || !mark->write(text.data(), text.size()) || !mark->close()) {
      error = "cannot write " + inQuotes(root_ + "/" + kDriveMark);
      return false;
    }
    if (!setProcessEnvironment("ZEMTRACK_DRIVE", root_) ||
        !setProcessEnvironment("GTPATH", "\\GT")) {
      error = "cannot set the environment of the programs";
      return false;
    }
    return true;
  }

  const std::string& root() const { return root_; }

 private:
  PosixPlatform host_{"/"};
  std::string root_;
  bool own_ = false;
};

class Bench {
 public:
  explicit Bench(const std::string& driveRoot) : platform_(driveRoot) {
    platform_.prepareStdoutRedirection();
  }

  std::string host(const std::string& dosPath) { return platform_.hostPath(dosPath).value_or(""); }

  int makeBag(uint64_t megabytesWanted) {
    platform_.makeDirectory("\\BENCH");
    uint64_t messages = 0;
    if (!writeLargeQBag(platform_, kPlainBag, megabytesWanted << 20, messages, error_)) {
      return fail(error_);
    }
    std::printf("bag: %.1f MB, %llu messages\n", megabytes(fileSize(platform_, kPlainBag)),
                static_cast<unsigned long long>(messages));
    return 0;
  }

  int rewrite(int runs) {
    const double size = megabytes(fileSize(platform_, kPlainBag));
    uint64_t messages = 0;
    // The plain copy gets its best buffer size; the rewrite keeps the cycle's own. The two
    // take turns, so that the writing back of earlier runs' pages weighs on both alike.
    // Each writes a new file, as the rewrite cycle does (ZEMOUT.TMP never outlives a cycle).
    const auto fresh = [&] { platform_.remove(kRewritten); };
    double copy = -1;
    double traced = -1;
    for (int i = 0; i < runs; ++i) {
      for (size_t size : {size_t{64} << 10, size_t{256} << 10, size_t{1} << 20}) {
        std::vector<char>& buffer = copyBuffer(size);
        const double t = bestOf(
            1, fresh, [&] { return plainCopy(platform_, kPlainBag, kRewritten, buffer, error_); });
        if (t < 0) return fail(error_);
        if (copy < 0 || t < copy) copy = t;
      }
      const double t = bestOf(1, fresh, [&] {
        return rewriteQBag(platform_, kPlainBag, kRewritten, messages, error_);
      });
      if (t < 0) return fail(error_);
      if (traced < 0 || t < traced) traced = t;
    }
    const std::string filter = "perl -ne 'BEGIN{$/=\"\\r\"} print unless /^ QRoute: /' < " +
                               shellQuoted(host(kPlainBag)) + " > " + shellQuoted(host(kRewritten));
    const double perl = bestOf(std::max(1, runs / 2), [&] { return runShell(platform_, filter); });
    if (perl < 0) return fail("the perl line filter failed");

    printFigure("1a rewrite / plain copy", traced / copy, "<=", 1.5,
                format("rewrite %.3f s, copy %.3f s, %.0f MB", traced, copy, size));
    printFigure("1b line filter / rewrite", perl / traced, ">=", 5.0,
                format("perl %.3f s, rewrite %.3f s, %.0f messages", perl, traced,
                       static_cast<double>(messages)));
    return 0;
  }

  int rewriteOnce() {
    uint64_t messages = 0;
    if (!rewriteQBag(platform_, kPlainBag, kRewritten, messages, error_)) return fail(error_);
    return 0;
  }

  int loopOnce() { return plainLoop() ? 0 : 1; }

  int copyOnce() {
    if (!plainCopy(platform_, kPlainBag, kRewritten, copyBuffer(256 * 1024), error_)) {
      return fail(error_);
    }
    return 0;
  }

  int squeezer(int runs) {
    const std::string plain = shellQuoted(host(kPlainBag));
    const std::string gz = shellQuoted(host(kGzipped));
    const PairTimes squeeze = bestOfInTurns(
        runs,
        [&] {
          return runQuietly(platform_, "NMSQ.EXE", {"S", kPlainBag, kSqueezed});
        },
        [&] { return runShell(platform_, "gzip -1 -c " + plain + " > " + gz); });
    if (squeeze.first < 0) return fail("NMSQ.EXE S failed");
    if (squeeze.second < 0) return fail("gzip -1 failed");
    const PairTimes unsqueeze = bestOfInTurns(
        runs,
        [&] {
          return runQuietly(platform_, "NMSQ.EXE", {"U", kSqueezed, kUnsqueezed});
        },
        [&] { return runShell(platform_, "gzip -d -c " + gz + " > /dev/null"); });
    if (unsqueeze.first < 0) return fail("NMSQ.EXE U failed");
    if (unsqueeze.second < 0) return fail("gzip -d failed");
    // NMSQ.EXE U writes its file; gzip -d is given the cheaper end (no file written), so
    // that the figure is not flattered.
    const int64_t plainSize = fileSize(platform_, kPlainBag);
    if (fileSize(platform_, kUnsqueezed) != plainSize)
      return fail("NMSQ.EXE U gave a different size");
    const double squeezedMb = megabytes(fileSize(platform_, kSqueezed));
    const double gzipMb = megabytes(fileSize(platform_, kGzipped));
    printFigure("2a NMSQ.EXE S / gzip -1", squeeze.first / squeeze.second, "<=", 0.5,
                format("S %.3f s, gzip -1 %.3f s", squeeze.first, squeeze.second) +
                    format(", squeezed %.1f MB, gzip %.1f MB of %.1f MB", squeezedMb, gzipMb,
                           megabytes(plainSize)));
    printFigure("2b NMSQ.EXE U / gzip -d", unsqueeze.first / unsqueeze.second, "<=", 1.0,
                format("U %.3f s, gzip -d %.3f s", unsqueeze.first, unsqueeze.second));
    return 0;
  }

  int overhead(uint32_t gbags, uint32_t qbags, uint32_t messages, int runs) {
    if (!writeNodeSkeleton(platform_, error_)) return fail(error_);
    clearMailout();
    if (!writeZipNode(platform_, gbags, qbags, messages, error_)) return fail(error_);
    const fs::path mailout = host("\\MAILOUT");
    const fs::path pristine = host("\\PRISTINE");
    fs::remove_all(pristine);
    fs::copy(mailout, pristine, fs::copy_options::recursive);
    const uint64_t records = uint64_t{gbags} * (qbags + 1);

    const auto restore = [&] {
      fs::remove_all(mailout);
      fs::copy(pristine, mailout, fs::copy_options::recursive);
      platform_.remove(kDatabase);
      platform_.remove(kLog);
    };
    bool walked = true;
    const PairTimes times = bestOfInTurns(
        runs, restore,
        [&] {
          const bool ok = runQuietly(platform_, "zemtrack", {});
          const int64_t saved = fileSize(platform_, kDatabase);
          walked = walked && saved == static_cast<int64_t>(records * kBagRecordSize);
          return ok;
        },
        [&] { return plainLoop(); });
    if (times.first < 0) return fail("zemtrack failed");
    if (times.second < 0) return fail("the plain loop failed: " + error_);
    if (!walked) return fail("zemtrack did not save a record for every bag");
    printFigure(
        "3  full run / plain loop of its programs", times.first / times.second, "<=", 1.05,
        format("zemtrack %.3f s, loop %.3f s", times.first, times.second) +
            format(", %.0f G bags of %.0f Q bags of %.0f messages", gbags, qbags, messages));
    return 0;
  }

  int scaling(int runs) {
    if (!writeNodeSkeleton(platform_, error_)) return fail(error_);
    clearMailout();
    uint32_t have = 0;
    std::vector<std::pair<uint32_t, double>> perBag;
    for (uint32_t size : {1000u, 10000u, 100000u}) {
      if (!writeTinyGBags(platform_, have + 1, size, error_)) return fail(error_);
      have = size;
      if (!writeDatabaseForMailout(platform_, error_)) return fail(error_);
      bool unchanged = true;
      const double t = bestOf(runs, [&] {
        platform_.remove(kLog);
        const bool ok = runQuietly(platform_, "zemtrack", {});
        unchanged = unchanged && fileSize(platform_, kDatabase) ==
                                     static_cast<int64_t>(uint64_t{size} * kBagRecordSize);
        return ok;
      });
      if (t < 0) return fail("zemtrack failed");
      if (!unchanged) return fail("zemtrack did not keep every record");
      perBag.emplace_back(size, t / size);
    }
    const double first = perBag.front().second;
    const double last = perBag.back().second;
    printFigure("4a per bag at 100,000 / per bag at 1,000", last / first, "<=", 1.5,
                format("%.2f us, %.2f us", last * 1e6, first * 1e6) +
                    format(" (10,000: %.2f us); run of 100,000 %.3f s", perBag[1].second * 1e6,
                           last * 100000));
    return 0;
  }

  // The cost of a Q bag must not grow with the number of bags beside it in its G bag:
  // first runs (no database) over one ZIP G bag of 300 and of 1,200 Q bags of two messages.
  int oneGBag(int runs) {
    if (!writeNodeSkeleton(platform_, error_)) return fail(error_);
    const fs::path mailout = host("\\MAILOUT");
    const fs::path pristine = host("\\PRISTINE");
    std::vector<double> perBag;
    constexpr uint32_t kSizes[] = {300, 1200};
    for (uint32_t qbags : kSizes) {
      clearMailout();
      if (!writeZipNode(platform_, 1, qbags, 2, error_)) return fail(error_);
      fs::remove_all(pristine);
      fs::copy(mailout, pristine, fs::copy_options::recursive);
      const auto restore = [&] {
        fs::remove_all(mailout);
        fs::copy(pristine, mailout, fs::copy_options::recursive);
        platform_.remove(kDatabase);
        platform_.remove(kLog);
      };
      bool walked = true;
      const double t = bestOf(runs, restore, [&] {
        const bool ok = runQuietly(platform_, "zemtrack", {});
        walked = walked && fileSize(platform_, kDatabase) ==
                               static_cast<int64_t>((qbags + 1) * kBagRecordSize);
        return ok;
      });
      if (t < 0) return fail("zemtrack failed");
      if (!walked) return fail("zemtrack did not save a record for every bag");
      perBag.push_back(t / qbags);
    }
    printFigure("6  per Q bag at 1,200 / per Q bag at 300", perBag[1] / perBag[0], "<=", 1.25,
                format("%.2f ms, %.2f ms; run of 1,200 %.2f s", perBag[1] * 1e3, perBag[0] * 1e3,
                       perBag[1] * 1200));
    return 0;
  }

  // The route map of a node reads its bags on every core: a whole map of the node by as
  // many jobs as there are cores, against one job, in turns; both must give the same graph.
  int routeMap(uint32_t gbags, uint32_t qbags, uint32_t messages, int runs) {
    if (!writeNodeSkeleton(platform_, error_)) return fail(error_);
    clearMailout();
    if (!writeZipNode(platform_, gbags, qbags, messages, error_)) return fail(error_);
    platform_.makeDirectory("\\BENCH");
    const std::string mailout = host("\\MAILOUT");
    const auto mapWith = [&](const std::string& jobs, const char* dot) {
      return runQuietly(platform_, "zemtrack-map",
                        {"--jobs", jobs, "--own", "250/7", "--dot", host(dot), mailout});
    };
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const PairTimes times = bestOfInTurns(
        runs, [&] { return mapWith(cores, kMapDotAll); }, [&] { return mapWith("1", kMapDotOne); });
    if (times.first < 0 || times.second < 0) return fail("zemtrack-map failed");
    std::string all;
    std::string one;
    if (!readWholeFile(platform_, kMapDotAll, all, error_) ||
        !readWholeFile(platform_, kMapDotOne, one, error_)) {
      return fail(error_);
    }
    if (all != one) return fail("zemtrack-map gave another graph with one job");
    printFigure(
        "9  map on every core / map by one job", times.first / times.second, "<=", 0.25,
        "--jobs " + cores + format(" %.3f s, --jobs 1 %.3f s", times.first, times.second) +
            format(", %.0f G bags of %.0f Q bags of %.0f messages", gbags, qbags, messages));
    return 0;
  }

  // The history's cost where it is highest: the rewrite of the 200 MB bag, its route lines
  // staged and then kept in a new history file, against the rewrite alone.
  int historyRewrite(int runs) {
    const double size = megabytes(fileSize(platform_, kPlainBag));
    if (size <= 0) return fail("no bag: run make-bag first");
    uint64_t messages = 0;
    uint64_t kept = 0;
    const std::string historyPath = host(kRunHistory);
    const auto fresh = [&] {
      platform_.remove(kRewritten);
      for (const char* end : {"", "-wal", "-shm"}) fs::remove(historyPath + end);
    };
    const PairTimes times = bestOfInTurns(
        runs, fresh,
        [&] {
          QBagRoutes routes;
          routes.qbagName = "PLAIN.QB";
          if (!rewriteQBag(platform_, kPlainBag, kRewritten, messages, error_, &routes))
            return false;
          Output output(platform_);
          Alerts alerts(platform_, output);
          history::RouteHistory history(historyPath);
          if (!history.start(alerts, {1798534800, {2026, 12, 29, 9, 0, 0, 2}, kBenchOwnAddress})) {
            return false;
          }
          history.recordGBag("G0000003.250", (250u << 16) | 3u, {&routes});
          kept = history.recorded();
          return history.on();
        },
        [&] { return rewriteQBag(platform_, kPlainBag, kRewritten, messages, error_); });
    if (times.first < 0) return fail("the rewrite with the history failed: " + error_);
    if (times.second < 0) return fail(error_);
    printFigure("7a rewrite with history / without", times.first / times.second, "<=", 2.0,
                format("with %.3f s, without %.3f s, %.0f MB", times.first, times.second, size) +
                    format(", %.0f route lines kept", static_cast<double>(kept)));
    return 0;
  }

  // Full runs over changed G bags with the route history on (a year's history of a busy
  // node, so that its checks at the start read a file of that size) against off.
  int historyRun(uint32_t gbags, uint32_t qbags, uint32_t messages, int runs) {
    if (!writeNodeSkeleton(platform_, error_)) return fail(error_);
    clearMailout();
    if (!writeZipNode(platform_, gbags, qbags, messages, error_)) return fail(error_);
    if (!yearHistory()) return 1;
    const fs::path mailout = host("\\MAILOUT");
    const fs::path pristine = host("\\PRISTINE");
    fs::remove_all(pristine);
    fs::copy(mailout, pristine, fs::copy_options::recursive);
    const std::string year = host(kYearHistory);
    const std::string history = host(kRunHistory);
    const auto restore = [&] {
      fs::remove_all(mailout);
      fs::copy(pristine, mailout, fs::copy_options::recursive);
      platform_.remove(kDatabase);
      platform_.remove(kLog);
      for (const char* end : {"", "-wal", "-shm"}) fs::remove(history + end);
      fs::copy_file(year, history);
    };
    const PairTimes times = bestOfInTurns(
        runs, restore,
        [&] {
          return runQuietly(platform_, "zemtrack", {"--history", history});
        },
        [&] { return runQuietly(platform_, "zemtrack", {}); });
    if (times.first < 0 || times.second < 0) return fail("zemtrack failed");
    const int64_t yearSize = fileSize(platform_, kYearHistory);
    printFigure(
        "7b full run with history / without", times.first / times.second, "<=", 2.0,
        format("with %.3f s, without %.3f s", times.first, times.second) +
            format(", %.0f G bags of %.0f Q bags of %.0f messages", gbags, qbags, messages) +
            format(", history of %.0f MB", megabytes(yearSize)));
    return 0;
  }

  // zemtrack-map's page and JSON of a year's history of a busy node, against reading every
  // row of it with sqlite3.
  int historyMap(int runs) {
    if (!yearHistory()) return 1;
    const std::string year = host(kYearHistory);
    const std::string page = host("\\BENCH\\YEAR.HTM");
    const PairTimes times = bestOfInTurns(
        runs,
        [&] {
          return runShell(platform_, "zemtrack-map --own 250/7 --json --history " +
                                         shellQuoted(year) + " --html " + shellQuoted(page) +
                                         " > /dev/null");
        },
        [&] {
          return runShell(platform_,
                          "sqlite3 " + shellQuoted(year) + " 'SELECT * FROM route' > /dev/null");
        });
    if (times.first < 0) return fail("zemtrack-map failed");
    if (times.second < 0) return fail("sqlite3 failed (Debian package sqlite3)");
    printFigure("8  map of a year's history / sqlite3 read", times.first / times.second, "<=", 5.0,
                format("map %.3f s, sqlite3 %.3f s", times.first, times.second) +
                    format(", page %.1f MB", megabytes(fileSize(platform_, "\\BENCH\\YEAR.HTM"))));
    return 0;
  }

  // The skip path: every G bag unchanged, so the run lists the directory, looks each bag up
  // in the database, writes two lines for it to the console and the log, and saves the
  // database. Held against find listing the same directory with each entry's size and time,
  // both through sh with standard output to a file, as cron or systemd would have it.
  int skip(uint32_t bags, int runs) {
    if (!writeNodeSkeleton(platform_, error_)) return fail(error_);
    clearMailout();
    if (!writeTinyGBags(platform_, 1, bags, error_) || !writeDatabaseForMailout(platform_, error_))
      return fail(error_);
    platform_.makeDirectory("\\BENCH");
    const std::string console = shellQuoted(host(kSkipConsole));
    const std::string zemtrack = "exec zemtrack > " + console;
    const std::string find = "cd " + shellQuoted(host("\\")) +
                             " && exec find MAILOUT -maxdepth 1 -printf '%f %s %T@\\n' > " +
                             shellQuoted(host(kSkipListing));
    const auto freshLog = [&] { platform_.remove(kLog); };
    bool unchanged = true;
    const auto run = [&](const std::string& command) {
      const bool ok = runShell(platform_, command);
      unchanged = unchanged && fileSize(platform_, kDatabase) ==
                                   static_cast<int64_t>(uint64_t{bags} * kBagRecordSize);
      return ok;
    };
    int64_t logBytes = 0;
    const PairTimes logged = bestOfInTurns(
        runs, freshLog,
        [&] {
          const bool ok = run(zemtrack);
          logBytes = fileSize(platform_, kLog);
          return ok;
        },
        [&] { return runShell(platform_, find); });
    if (logged.first < 0) return fail("zemtrack failed");
    if (logged.second < 0) return fail("find failed");
    const PairTimes quiet = bestOfInTurns(
        runs, freshLog, [&] { return run(zemtrack + " /NOLOG"); },
        [&] { return runShell(platform_, find); });
    if (quiet.first < 0) return fail("zemtrack /NOLOG failed");
    if (quiet.second < 0) return fail("find failed");
    if (!unchanged) return fail("zemtrack did not keep every record");
    printFigure("10a skip path / find, log on", logged.first / logged.second, "<=", 1.15,
                format("zemtrack %.3f s, find %.3f s", logged.first, logged.second) +
                    format(", %.0f G bags, console %.1f MB, log %.1f MB", bags,
                           megabytes(fileSize(platform_, kSkipConsole)), megabytes(logBytes)));
    printFigure("10b skip path / find, /NOLOG", quiet.first / quiet.second, "<=", 1.05,
                format("zemtrack %.3f s, find %.3f s", quiet.first, quiet.second));

    // The write calls of the run with its log, as strace counts them.
    const std::string trace = host(kSkipTrace);
    freshLog();
    if (!runShell(platform_,
                  "exec strace -f -c -o " + shellQuoted(trace) + " zemtrack > " + console)) {
      std::printf("10c write calls: not counted (strace is missing or cannot trace here)\n");
      return 0;
    }
    std::string counted;
    if (!readWholeFile(platform_, kSkipTrace, counted, error_)) return fail(error_);
    // A row of the table: % time, seconds, usecs/call, calls, [errors,] syscall.
    double writes = -1;
    std::istringstream rows(counted);
    for (std::string row; std::getline(rows, row);) {
      std::istringstream fields(row);
      std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
      if (field.size() >= 5 && field.back() == "write") writes = std::atof(field[3].c_str());
    }
    if (writes < 0) return fail("no write calls in " + inQuotes(trace));
    printCount("10c write calls of the skip path, log on", writes, "<", 1000,
               format("strace -f -c, %.0f G bags", bags));
    return 0;
  }

  int database(int runs) {
    const int64_t size = fileSize(platform_, kDatabase);
    if (size <= 0) return fail("no database: run the scaling figure first");
    using Clock = std::chrono::steady_clock;
    double ours = -1;
    double plain = -1;
    size_t records = 0;
    std::string bytes;
    for (int i = 0; i < runs; ++i) {
      // Loading and saving are timed; marking every record in between, as the walk does,
      // is not (it belongs to the scaling figure).
      const auto start = Clock::now();
      BagDatabase database;
      database.loadBagDatabase(platform_, kDatabase);
      const auto loaded = Clock::now();
      std::vector<std::pair<std::string, std::string>> names;
      for (const BagRecord* record : database.records()) {
        names.emplace_back(bagNameText(record->name), bagNameText(record->parentName));
      }
      for (const auto& [name, parent] : names) database.findBag(name, parent);
      const auto marked = Clock::now();
      database.saveBagDatabase(platform_, kDatabase);
      const auto saved = Clock::now();
      records = database.size();
      keepBest(ours, seconds(loaded - start) + seconds(saved - marked));

      const auto plainStart = Clock::now();
      if (!readWholeFile(platform_, kDatabase, bytes, error_) ||
          !writeAndReplace(kDatabase, bytes)) {
        return fail(error_);
      }
      keepBest(plain, seconds(Clock::now() - plainStart));
    }
    if (records * kBagRecordSize != static_cast<size_t>(size) ||
        fileSize(platform_, kDatabase) != size) {
      return fail("the database did not come back whole");
    }
    printFigure("4b database load+save / plain read+write", ours / plain, "<=", 2.0,
                format("%.2f ms, %.2f ms, %.0f records", ours * 1e3, plain * 1e3,
                       static_cast<double>(records)));
    return 0;
  }

 private:
  // The year's history of a busy node, made once per drive.
  bool yearHistory() {
    if (fileSize(platform_, kYearHistory) > 0) return true;
    platform_.makeDirectory("\\BENCH");
    uint64_t written = 0;
    if (!writeHistoryYear(host(kYearHistory), kBusyNodeLinesPerDay, written, error_)) {
      fail(error_);
      return false;
    }
    std::printf("history: %.1f MB, %llu route lines over %d days\n",
                megabytes(fileSize(platform_, kYearHistory)),
                static_cast<unsigned long long>(written), kHistoryYearDays);
    return true;
  }

  void clearMailout() {
    const fs::path mailout = host("\\MAILOUT");
    fs::remove_all(mailout);
    fs::create_directories(mailout);
  }

  // The external calls of a full run, each with the arguments the run gives, and a plain
  // copy in place of the rewrite.
  bool plainLoop() {
    const std::optional<std::string> home = platform_.saveCurrentDirectory();
    if (!home || !platform_.changeDirectory("\\MAILOUT")) return false;
    std::vector<DirEntry> gbags;
    platform_.findFiles("G0*.*", gbags);
    bool ok = true;
    for (const DirEntry& gbag : gbags) {
      platform_.makeDirectory("$");
      ok = ok &&
           runAsTheProgramDoes(platform_, "PKUNZIP.EXE", {"-o", gbag.name, "$", "G0*.*", "Q*.*"});
      ok = ok && platform_.changeDirectory("$");
      std::vector<DirEntry> qbags;
      platform_.findFiles("Q*.*", qbags);
      for (const DirEntry& qbag : qbags) {
        ok = ok && runAsTheProgramDoes(platform_, "NMSQ.EXE", {"U", qbag.name, "ZEMIN.TMP"}) &&
             plainCopy(platform_, "ZEMIN.TMP", "ZEMOUT.TMP", copyBuffer(256 * 1024), error_) &&
             platform_.remove("ZEMIN.TMP") &&
             runAsTheProgramDoes(platform_, "NMSQ.EXE", {"S", "ZEMOUT.TMP", "ZEMIN.TMP"}) &&
             platform_.rename("ZEMIN.TMP", qbag.name) && platform_.remove("ZEMOUT.TMP");
      }
      ok = ok && platform_.changeDirectory("..");
      ok = ok && runAsTheProgramDoes(platform_, "PKZIP.EXE", {"-m", gbag.name, "$\\*.*"});
      platform_.removeDirectory("$");
      if (!ok) break;
    }
    platform_.returnToDirectory(*home);
    return ok;
  }

  // As the database's save does it: a temporary beside the file, renamed over it.
  bool writeAndReplace(const std::string& path, const std::string& bytes) {
    ReplacementFile replacement(platform_, path, withLastThreeReplaced(path, "$$$"));
    if (!replacement.create()) {
      error_ = "cannot create " + inQuotes(replacement.temporaryPath());
      return false;
    }
    bool written = false;
    {
      BufferedWriter out(replacement.file());
      out.write(bytes);
      written = out.flush();
    }
    if (!written || !replacement.commit()) {
      error_ = "cannot write " + inQuotes(replacement.temporaryPath());
      return false;
    }
    return true;
  }

  static double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
  }
  static void keepBest(double& best, double t) {
    if (best < 0 || t < best) best = t;
  }

  // A buffer of that size for plain copies, made once.
  std::vector<char>& copyBuffer(size_t size) {
    std::vector<char>& buffer = copyBuffers_[size];
    buffer.resize(size);
    return buffer;
  }

  PosixPlatform platform_;
  std::string error_;
  std::map<size_t, std::vector<char>> copyBuffers_;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: zem-bench make-bag MB | rewrite RUNS | rewrite-once | copy-once | loop-once |\n"
      "       squeezer RUNS |\n"
      "       overhead GBAGS QBAGS MESSAGES RUNS | scaling RUNS | database RUNS |\n"
      "       onegbag RUNS | map GBAGS QBAGS MESSAGES RUNS |\n"
      "       history-year FILE [LINES_PER_DAY] | history-rewrite RUNS |\n"
      "       history-run GBAGS QBAGS MESSAGES RUNS | history-map RUNS |\n"
      "       skip BAGS RUNS\n");
  return 1;
}

// A positive whole number, or 0.
uint32_t count(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && value <= 1000000u ? static_cast<uint32_t>(value) : 0;
}

// A year of a busy node's route history, in a file of the caller's (no drive is taken).
int historyYear(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return usage();
  uint32_t lines = kBusyNodeLinesPerDay;
  if (args.size() == 3 && (lines = count(args[2].c_str())) == 0) return usage();
  uint64_t written = 0;
  std::string error;
  if (!writeHistoryYear(args[1], lines, written, error)) return fail(error);
  std::printf("history: %llu route lines over %d days from %s in %s\n",
              static_cast<unsigned long long>(written), kHistoryYearDays, kHistoryYearStart,
              args[1].c_str());
  return 0;
}

int benchMain(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  if (args[0] == "history-year") return historyYear(args);
  std::vector<uint32_t> numbers;
  for (size_t i = 1; i < args.size(); ++i) {
    numbers.push_back(count(args[i].c_str()));
    if (numbers.back() == 0) return usage();
  }
  const std::string& figure = args[0];
  // How many numbers each figure takes; anything else is a usage error before any drive.
  const std::map<std::string, size_t> figures = {{"make-bag", 1},
                                                 {"rewrite", 1},
                                                 {"rewrite-once", 0},
                                                 {"copy-once", 0},
                                                 {"loop-once", 0},
                                                 {"squeezer", 1},
                                                 {"overhead", 4},
                                                 {"scaling", 1},
                                                 {"database", 1},
                                                 {"onegbag", 1},
                                                 {"history-rewrite", 1},
                                                 {"history-run", 4},
                                                 {"history-map", 1},
                                                 {"map", 4},
                                                 {"skip", 2}};
  const auto known = figures.find(figure);
  if (known == figures.end() || known->second != numbers.size()) return usage();

  BenchDrive drive;
  std::string error;
  if (!drive.take(error)) return fail(error);
  Bench bench(drive.root());
  const auto runs = [&] { return static_cast<int>(numbers[0]); };
  if (figure == "make-bag") return bench.makeBag(numbers[0]);
  if (figure == "rewrite") return bench.rewrite(runs());
  if (figure == "rewrite-once") return bench.rewriteOnce();
  if (figure == "copy-once") return bench.copyOnce();
  if (figure == "loop-once") return bench.loopOnce();
  if (figure == "squeezer") return bench.squeezer(runs());
  if (figure == "overhead") {
    return bench.overhead(numbers[0], numbers[1], numbers[2], static_cast<int>(numbers[3]));
  }
  if (figure == "scaling") return bench.scaling(runs());
  if (figure == "database") return bench.database(runs());
  if (figure == "map") {
    return bench.routeMap(numbers[0], numbers[1], numbers[2], static_cast<int>(numbers[3]));
  }
  if (figure == "history-rewrite") return bench.historyRewrite(runs());
  if (figure == "history-run") {
    return bench.historyRun(numbers[0], numbers[1], numbers[2], static_cast<int>(numbers[3]));
  }
  if (figure == "history-map") return bench.historyMap(runs());
  if (figure == "skip") return bench.skip(numbers[0], static_cast<int>(numbers[1]));
  return bench.oneGBag(runs());
}

}  // namespace

}  // namespace zem::bench

int main(int argc, char** argv) {
  return zem::bench::benchMain(std::vector<std::string>(argv + 1, argv + argc));
}
