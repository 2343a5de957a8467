#include "e2e/bag_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "bagkit/bagkit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {

namespace fs = std::filesystem;

std::string binDirectory() {
  return ZEM_BIN_DIR;
}

NodeEndToEnd::NodeEndToEnd()
    : tree_(fs::path(dir_.path()) / "node"),
      tools_(fs::path(dir_.path()) / "scratch", environment()) {}

std::map<std::string, std::string> NodeEndToEnd::environment(const std::string& programs) const {
  std::map<std::string, std::string> env = tree_.environment();
  env["PATH"] = programs + ":/usr/bin:/bin";
  env["TZ"] = "UTC";
  return env;
}

std::string NodeEndToEnd::oneMessageQBag(const std::string& text) {
  bagkit::BagMessage message;
  message.firstLine = "ECHO " + text;
  message.bodyStartText = "From: Sysop";
  message.textLines = {text};
  message.endText = "end";
  return tools_.squeeze(
      bagkit::buildBag({0x5A, 0xC3}, "250/007: VUVE 034/012", 1, {bagkit::buildMessage(message)}));
}

test::ProcessOutcome NodeEndToEnd::runZemtrack(const std::vector<std::string>& args) {
  test::ProcessSpec spec;
  spec.program = binDirectory() + "/zemtrack";
  spec.args = args;
  spec.environment = environment();
  spec.workingDirectory = tree_.root().string();
  test::ProcessOutcome outcome = test::runProcess(spec);
  EXPECT_TRUE(outcome.exited) << (outcome.timedOut ? "timed out" : "killed");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  return outcome;
}

std::vector<Member> filesIn(const fs::path& directory) {
  std::vector<Member> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({entry.path().filename().string(), test::readWholeFile(entry.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  return files;
}

BagTools::BagTools(fs::path scratch, std::map<std::string, std::string> environment)
    : scratch_(std::move(scratch)), environment_(std::move(environment)) {
  fs::create_directories(scratch_);
}

fs::path BagTools::freshDirectory() {
  const fs::path directory = scratch_ / ("job" + std::to_string(++serial_));
  fs::create_directories(directory);
  return directory;
}

void BagTools::run(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& directory) {
  test::ProcessSpec spec;
  spec.program = binDirectory() + "/" + program;
  spec.args = args;
  spec.environment = environment_;
  spec.workingDirectory = directory.string();
  const test::ProcessOutcome outcome = test::runProcess(spec);
  EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0)
      << program << " failed: " << outcome.err << outcome.out;
}

std::string BagTools::squeeze(std::string_view unsqueezed) {
  const fs::path directory = freshDirectory();
  writeFile((directory / "QBAG.TXT").string(), unsqueezed);
  run("NMSQ.EXE", {"S", "QBAG.TXT", "QBAG.SQZ"}, directory);
  return test::readWholeFile(directory / "QBAG.SQZ");
}

std::string BagTools::unsqueeze(std::string_view squeezed) {
  const fs::path directory = freshDirectory();
  writeFile((directory / "QBAG.SQZ").string(), squeezed);
  run("NMSQ.EXE", {"U", "QBAG.SQZ", "QBAG.TXT"}, directory);
  return test::readWholeFile(directory / "QBAG.TXT");
}

void BagTools::packGBag(PackerKind kind, const fs::path& bag, const std::vector<Member>& members,
                        int age) {
  const fs::path directory = freshDirectory();
  const fs::path files = directory / "$";
  fs::create_directories(files);
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(age);
  for (const Member& member : members) {
    writeFile((files / member.name).string(), member.bytes);
    fs::last_write_time(files / member.name, when);
  }
  const std::string name = bag.filename().string();
  // "-m" moves files only into a bag that is there; "-a" makes one.
  const bool there = fs::exists(bag);
  if (there) fs::copy_file(bag, directory / name);
  run(kind == PackerKind::Arc ? "PKARC.EXE" : "PKZIP.EXE", {there ? "-m" : "-a", name, "$\\*.*"},
      directory);
  std::error_code error;
  fs::copy_file(directory / name, bag, fs::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << "cannot put " << bag;
}

std::vector<Member> BagTools::unpackGBag(const fs::path& bag) {
  const fs::path directory = freshDirectory();
  const std::string name = bag.filename().string();
  fs::copy_file(bag, directory / name);
  fs::create_directories(directory / "$");
  const std::string bytes = test::readWholeFile(bag);
  const bool arc = bytes.empty() || bytes[0] == '\x1A';
  run(arc ? "PKXARC.EXE" : "PKUNZIP.EXE", {arc ? "-r" : "-o", name, "$", "*.*"}, directory);
  return filesIn(directory / "$");
}

}  // namespace zem::e2e
