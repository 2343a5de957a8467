// Running zemtrack on a schedule: the systemd units, as `cmake --install` puts them under a
// prefix, pass systemd's own check (the templates as the units of a node) and name each
// other, the crontab line runs zemtrack on a node as the service does (environment from the
// environment file, standard output to the null device, standard error to the system log),
// and the Debian package holds the units, the examples, the manual pages and every program
// where they belong, and recommends graphviz.
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(ZEM_SOURCE_DIR) / "docs" / "examples";
const char* const kUnits[] = {"zemtrack.service",      "zemtrack.timer",        "zemtrack.path",
                              "zemtrack-settle.timer", "zemtrack@.service",     "zemtrack@.timer",
                              "zemtrack@.path",        "zemtrack-settle@.timer"};

test::ProcessOutcome run(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory,
                         std::map<std::string, std::string> env = test::currentEnvironment()) {
  test::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.environment = std::move(env);
  spec.workingDirectory = directory;
  spec.timeoutSeconds = 300;
  return test::runProcess(spec);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ScheduleUnits, PassSystemdAnalyzeVerify) {
  const fs::path analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) {
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd, which "
                    "scripts/setup.sh installs)";
  }
  TempDir dir;
  const fs::path prefix = fs::path(dir.path()) / "prefix";
  const test::ProcessOutcome install =
      run(ZEM_CMAKE_COMMAND, {"--install", ZEM_BUILD_DIR, "--prefix", prefix.string()}, dir.path());
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  const fs::path units = prefix / "lib" / "systemd" / "system";
  // Each unit the units start is one of them; a template's, the same node's.
  for (const char* unit : kUnits) {
    const std::string text = test::readWholeFile(units / unit);
    ASSERT_FALSE(text.empty()) << unit;
    const bool templated = std::string(unit).find("@.") != std::string::npos;
    std::smatch named;
    int starts = 0;
    for (auto at = text.cbegin();
         std::regex_search(at, text.cend(), named, std::regex(R"(\nUnit=(\S+))"));
         at = named[0].second) {
      ++starts;
      std::string target = named[1].str();
      EXPECT_EQ(target.find("@%i.") != std::string::npos, templated) << unit << " names " << target;
      if (templated) target = replaced(target, "@%i.", "@.");
      EXPECT_TRUE(fs::exists(units / target)) << unit << " names " << target;
    }
    EXPECT_EQ(starts > 0, std::string(unit).find(".service") == std::string::npos) << unit;
  }
  // The units of one node, and those of node "alpha" made of the templates; the check wants
  // the program the services run to be there, and it is the prefix's.
  std::vector<std::string> args = {"verify", "--man=no"};
  for (const char* unit :
       {"zemtrack.service", "zemtrack.timer", "zemtrack.path", "zemtrack-settle.timer",
        "zemtrack@alpha.service", "zemtrack@alpha.timer", "zemtrack@alpha.path",
        "zemtrack-settle@alpha.timer"}) {
    args.push_back("./" + std::string(unit));
  }
  const test::ProcessOutcome verify = run(analyze.string(), args, units.string());
  ASSERT_TRUE(verify.exited) << verify.err;
  EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
  // An unknown key or a bad value is only a warning: none may be there.
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(verify.out, "");
}

// The crontab line's command, as cron's shell runs it, on a sample node: zemtrack runs with
// the switches of the environment file and says nothing that cron would mail; with a packer
// missing it says each bag it left for the next run, one line each, and cron gets
// zemtrack's own status, 3, as the service's OnFailure= would.
TEST(ScheduleCrontab, TheLineRunsZemtrackAsTheServiceDoes) {
  const std::string cron = test::readWholeFile(kExamples / "zemtrack.cron");
  std::string line;
  std::istringstream lines(cron);
  for (std::string each; std::getline(lines, each);) {
    if (!each.empty() && each[0] != '#' && each.find('=') != 4) line = each;
  }
  // Minute, hour, day, month, weekday, user, command.
  std::smatch fields;
  ASSERT_TRUE(std::regex_match(line, fields, std::regex(R"((\S+ ){5}\S+ +(.*))"))) << line;
  EXPECT_EQ(line.rfind("*/5 * * * * ", 0), 0u) << line;
  const std::string command = fields[2];
  EXPECT_NE(command.find("/etc/default/zemtrack"), std::string::npos) << command;
  for (const char* unit : {"zemtrack.service", "zemtrack@.service"}) {
    const std::string service = test::readWholeFile(kExamples / unit);
    EXPECT_NE(service.find("zemtrack --quiet --wait=240 $ZEMTRACK_SWITCHES\n"), std::string::npos)
        << unit;
  }

  TempDir dir;
  const fs::path node = fs::path(dir.path()) / "node";
  const test::ProcessOutcome made =
      run(ZEM_BIN_DIR "/zemtrack-sample-node", {node.string()}, dir.path());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  // The environment file with this node's values, and the node's programs with or without
  // its ARC unpacker.
  const fs::path all = fs::path(test::hostArchivers(dir.file("all")));
  const fs::path noArc = fs::path(test::hostArchivers(dir.file("noarc")));
  for (const char* program : {"NMSQ.EXE", "PKZIP.EXE", "PKUNZIP.EXE", "PKARC.EXE", "PKXARC.EXE"}) {
    fs::create_symlink(fs::path(ZEM_BIN_DIR) / program, all / program);
    if (std::string(program) != "PKXARC.EXE") {
      fs::create_symlink(fs::path(ZEM_BIN_DIR) / program, noArc / program);
    }
  }
  const fs::path zemtrack = dir.file("zemtrack");
  fs::create_directories(zemtrack);
  fs::create_symlink(ZEM_BIN_DIR "/zemtrack", zemtrack / "zemtrack");
  struct Case {
    const char* what;
    fs::path programs;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"every program there", all, 0, ""},
      {"no ARC unpacker", noArc, 3,
       "zemtrack: G0000003.250: Error executing PKXARC.EXE\n"
       "zemtrack: G0000044.251/G0000045.251: Error executing PKXARC.EXE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(node / "GT" / "LOGS" / "ZEMTRACK.DAT");
    std::string environment = test::readWholeFile(kExamples / "zemtrack.env");
    environment = std::regex_replace(environment, std::regex("\nZEMTRACK_DRIVE=[^\n]*"),
                                     "\nZEMTRACK_DRIVE=" + node.string());
    // zemtrack itself from the build, and nothing of an installed copy.
    environment = std::regex_replace(environment, std::regex("\nPATH=[^\n]*"),
                                     "\nPATH=" + zemtrack.string() + ":" + c.programs.string());
    writeFile(dir.file("zemtrack.env"), environment);

    // What cron gives a job.
    std::map<std::string, std::string> cronEnv = {{"HOME", dir.path()},
                                                  {"LOGNAME", "gtpower"},
                                                  {"SHELL", "/bin/sh"},
                                                  {"PATH", "/usr/bin:/bin"}};
    const test::ProcessOutcome job =
        run("/bin/sh", {"-c", replaced(command, "/etc/default/zemtrack", dir.file("zemtrack.env"))},
            dir.path(), cronEnv);
    ASSERT_TRUE(job.exited);
    EXPECT_EQ(job.exitStatus, c.status) << job.err;
    EXPECT_EQ(job.out, "");  // nothing for cron to mail but what went wrong
    EXPECT_EQ(job.err, c.err);
    // The run went through: the log has its block, the database its records.
    const std::string log = test::readWholeFile(node / "GT" / "LOGS" / "ZEMTRACK.LOG");
    EXPECT_NE(log.find("ZEMTRACK V1.61 run on"), std::string::npos);
    EXPECT_NE(log.find("Processed Q bags"), std::string::npos) << log;
    EXPECT_GT(fs::file_size(node / "GT" / "LOGS" / "ZEMTRACK.DAT"), 0u);
  }
}

TEST(DebianPackage, HoldsTheUnitsExamplesAndManualPagesAndRecommendsGraphviz) {
  const fs::path dpkgDeb = "/usr/bin/dpkg-deb";
  if (!fs::exists(dpkgDeb)) GTEST_SKIP() << "dpkg-deb is not installed";
  TempDir dir;
  const test::ProcessOutcome pack = run(
      ZEM_CPACK_COMMAND,
      {"-G", "DEB", "-B", dir.path(), "--config", ZEM_BUILD_DIR "/CPackConfig.cmake"}, dir.path());
  ASSERT_TRUE(pack.exited);
  ASSERT_EQ(pack.exitStatus, 0) << pack.out << pack.err;
  std::string deb;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << pack.out;
  EXPECT_EQ(fs::path(deb).filename(), "zemtrack_1.61_amd64.deb");

  const test::ProcessOutcome recommends =
      run(dpkgDeb.string(), {"-f", deb, "Recommends"}, dir.path());
  EXPECT_EQ(recommends.out, "graphviz\n");
  const test::ProcessOutcome maintainer =
      run(dpkgDeb.string(), {"-f", deb, "Maintainer"}, dir.path());
  EXPECT_TRUE(std::regex_match(maintainer.out, std::regex(R"([^<\n]+ <[^@ ]+@[^> ]+>\n)")))
      << maintainer.out;
  const test::ProcessOutcome contents = run(dpkgDeb.string(), {"-c", deb}, dir.path());
  ASSERT_EQ(contents.exitStatus, 0) << contents.err;
  std::vector<std::string> files = {"./usr/bin/zemtrack",
                                    "./usr/bin/zemtrack-map",
                                    "./usr/bin/zemtrack-sample-node",
                                    "./usr/lib/zemtrack/bin/pktool",
                                    "./usr/lib/zemtrack/bin/NMSQ.EXE",
                                    "./usr/lib/zemtrack/bin/PKZIP.EXE -> pktool",
                                    "./usr/lib/zemtrack/bin/PKUNZIP.EXE -> pktool",
                                    "./usr/lib/zemtrack/bin/PKARC.EXE -> pktool",
                                    "./usr/lib/zemtrack/bin/PKXARC.EXE -> pktool",
                                    "./usr/lib/zemtrack/bin/nmsq -> NMSQ.EXE",
                                    "./usr/share/man/man1/zemtrack.1.gz",
                                    "./usr/share/man/man1/zemtrack-map.1.gz",
                                    "./usr/share/man/man1/zemtrack-sample-node.1.gz",
                                    "./usr/share/doc/zemtrack/copyright",
                                    "./usr/share/doc/zemtrack/changelog.gz",
                                    "./usr/share/doc/zemtrack/examples/zemtrack.env",
                                    "./usr/share/doc/zemtrack/examples/NODE.env",
                                    "./usr/share/doc/zemtrack/examples/zemtrack.cron"};
  for (const char* unit : kUnits) files.push_back("./usr/lib/systemd/system/" + std::string(unit));
  for (const std::string& file : files) {
    EXPECT_NE(contents.out.find(" " + file + "\n"), std::string::npos) << file;
  }
  // Nothing in /etc, which the package would have to own as conffiles, and no stand-in on
  // every user's PATH.
  EXPECT_EQ(contents.out.find(" ./etc/"), std::string::npos) << contents.out;
  EXPECT_EQ(contents.out.find("./usr/bin/PK"), std::string::npos) << contents.out;
  EXPECT_EQ(contents.out.find("./usr/bin/NMSQ"), std::string::npos) << contents.out;

  // The units run the package's zemtrack.
  const fs::path unpacked = fs::path(dir.path()) / "unpacked";
  ASSERT_EQ(run(dpkgDeb.string(), {"-x", deb, unpacked.string()}, dir.path()).exitStatus, 0);
  for (const char* unit : {"zemtrack.service", "zemtrack@.service"}) {
    const std::string text = test::readWholeFile(unpacked / "usr/lib/systemd/system" / unit);
    EXPECT_NE(text.find("\nExecStart=/usr/bin/zemtrack "), std::string::npos) << unit;
  }
  EXPECT_NE(test::readWholeFile(unpacked / "usr/share/doc/zemtrack/examples/NODE.env")
                .find("\nPATH=/usr/lib/zemtrack/bin:"),
            std::string::npos);
}

}  // namespace
}  // namespace zem::e2e
