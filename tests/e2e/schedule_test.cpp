// Running zemtrack on a schedule: the systemd units that ship as examples pass systemd's own
// check and name each other, the crontab line runs zemtrack on a node as the service does
// (environment from the environment file, standard output to the null device, standard
// error to the system log), and the Debian package holds the examples, the manual pages and
// every program, and recommends graphviz.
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
const char* const kUnits[] = {"zemtrack.service", "zemtrack.timer", "zemtrack.path",
                              "zemtrack-settle.timer"};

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
  // Each unit the units start is one of them.
  for (const char* unit : kUnits) {
    const std::string text = test::readWholeFile(kExamples / unit);
    ASSERT_FALSE(text.empty()) << unit;
    std::smatch named;
    for (auto at = text.cbegin();
         std::regex_search(at, text.cend(), named, std::regex(R"(\nUnit=(\S+))"));
         at = named[0].second) {
      EXPECT_TRUE(fs::exists(kExamples / named[1].str())) << unit << " names " << named[1];
    }
  }
  // The check wants the programs the units run to exist: the built one stands in for the
  // installed one.
  TempDir dir;
  std::vector<std::string> args = {"verify", "--man=no"};
  for (const char* unit : kUnits) {
    const std::string text = test::readWholeFile(kExamples / unit);
    writeFile(dir.file(unit), replaced(text, "ExecStart=/usr/bin/zemtrack ",
                                       "ExecStart=" ZEM_BIN_DIR "/zemtrack "));
    args.push_back("./" + std::string(unit));
  }
  const test::ProcessOutcome verify = run(analyze.string(), args, dir.path());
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
  const std::string service = test::readWholeFile(kExamples / "zemtrack.service");
  EXPECT_NE(service.find("zemtrack --quiet --wait=240 $ZEMTRACK_SWITCHES\n"), std::string::npos);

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

TEST(DebianPackage, HoldsTheExamplesAndManualPagesAndRecommendsGraphviz) {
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

  const test::ProcessOutcome recommends =
      run(dpkgDeb.string(), {"-f", deb, "Recommends"}, dir.path());
  EXPECT_EQ(recommends.out, "graphviz\n");
  const test::ProcessOutcome contents = run(dpkgDeb.string(), {"-c", deb}, dir.path());
  ASSERT_EQ(contents.exitStatus, 0) << contents.err;
  for (const char* file :
       {"./usr/bin/zemtrack", "./usr/bin/zemtrack-map", "./usr/bin/zemtrack-sample-node",
        "./usr/share/man/man1/zemtrack.1", "./usr/share/man/man1/zemtrack-map.1",
        "./usr/share/man/man1/zemtrack-sample-node.1",
        "./usr/share/doc/zemtrack/examples/zemtrack.service",
        "./usr/share/doc/zemtrack/examples/zemtrack.timer",
        "./usr/share/doc/zemtrack/examples/zemtrack.path",
        "./usr/share/doc/zemtrack/examples/zemtrack-settle.timer",
        "./usr/share/doc/zemtrack/examples/zemtrack.env",
        "./usr/share/doc/zemtrack/examples/zemtrack.cron"}) {
    EXPECT_NE(contents.out.find(std::string(file) + "\n"), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace zem::e2e
