// Whole runs of the built program against what a hostile tree may hold: a database file of
// any shape. The bags are made with the node's own programs from the build.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using test::NodeTree;
using test::readWholeFile;

std::string record(const std::string& name, const std::string& parent) {
  std::string bytes(40, '\0');
  bytes[8] = 1;  // seen, as a saved record has it
  bytes.replace(10, name.size(), name);
  bytes.replace(23, parent.size(), parent);
  return bytes;
}

// "parent>name" of every record of a database file, in file order.
std::vector<std::string> recordsOf(const std::string& database) {
  std::vector<std::string> records;
  for (size_t at = 0; at + 40 <= database.size(); at += 40) {
    records.push_back(std::string(database.substr(at + 23, 13).c_str()) + ">" +
                      database.substr(at + 10, 13).c_str());
  }
  return records;
}

class LimitsEndToEnd : public ::testing::Test {
 protected:
  LimitsEndToEnd()
      : tree_(fs::path(dir_.path()) / "node"),
        tools_(fs::path(dir_.path()) / "scratch", environment()) {}

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = tree_.environment();
    env["PATH"] = binDirectory() + ":/usr/bin:/bin";
    env["TZ"] = "UTC";
    return env;
  }

  // A squeezed Q bag of one message.
  std::string qbag(const std::string& text) {
    bagkit::BagMessage message;
    message.firstLine = "ECHO " + text;
    message.bodyStartText = "From: Sysop";
    message.textLines = {text};
    message.endText = "end";
    return tools_.squeeze(bagkit::buildBag({0x5A, 0xC3}, "250/007: VUVE 034/012", 1,
                                           {bagkit::buildMessage(message)}));
  }

  test::ProcessOutcome run() {
    test::ProcessSpec spec;
    spec.program = binDirectory() + "/zemtrack";
    spec.environment = environment();
    spec.workingDirectory = tree_.root().string();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    EXPECT_TRUE(outcome.exited) << (outcome.timedOut ? "timed out" : "killed");
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    return outcome;
  }

  TempDir dir_;
  NodeTree tree_;
  BagTools tools_;
};

// 100,000 records in a parent chain or in two names that are each other's parent took
// minutes to load, on every run, since the file was never replaced. Now the run reads them,
// handles the bags, and leaves a database of the bags it met.
TEST_F(LimitsEndToEnd, ADatabaseOfAnyShapeIsReadAndReplacedByTheRun) {
  struct Case {
    const char* what;
    std::string (*recordAt)(int);
  };
  const Case cases[] = {
      {"a parent chain",
       [](int i) { return record("G" + std::to_string(i), i ? "G" + std::to_string(i - 1) : ""); }},
      {"two names each other's parent",
       [](int i) {
         return record(i % 2 ? "G0000001.001" : "G0000002.001",
                       i == 0 ? "" : (i % 2 ? "G0000002.001" : "G0000001.001"));
       }},
  };
  tools_.packGBag(PackerKind::Zip, tree_.mailout() / "G0000012.034", {{"Q1.001", qbag("one")}});
  const fs::path pristine = fs::path(dir_.path()) / "G0000012.034";
  fs::copy_file(tree_.mailout() / "G0000012.034", pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(pristine, tree_.mailout() / "G0000012.034", fs::copy_options::overwrite_existing);
    std::string database;
    for (int i = 0; i < 100000; ++i) database += c.recordAt(i);
    writeFile(tree_.databaseFile().string(), database);

    const test::ProcessOutcome first = run();
    EXPECT_NE(first.out.find("G0000012.034\n   Q1.001 - 250/007: VUVE 034/012"), std::string::npos)
        << first.out;
    EXPECT_EQ(recordsOf(readWholeFile(tree_.databaseFile())),
              (std::vector<std::string>{">G0000012.034", "G0000012.034>Q1.001"}));
    const test::ProcessOutcome second = run();
    EXPECT_NE(second.out.find("G0000012.034 - No change since last run\n"), std::string::npos)
        << second.out;
  }
}

}  // namespace
}  // namespace zem::e2e
