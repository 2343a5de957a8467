/*
 * Makes the bags of an end-to-end test, runs the built zemtrack on them and takes apart what it
 * left, with the build's programs as child processes. The fixture gives one set of variables to
 * zemtrack and to the bag tools, whose workshop is handed BuiltPrograms to run its commands
 * through. A command that fails comes back as false with a text, which the bag tools turn into a
 * non-fatal test failure, so the calling test goes on with whatever result there is.
 */
#include "e2e/bag_tools.h"

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {

namespace fs = std::filesystem;

std::string binDirectory() {
  return ZEM_BIN_DIR;
}

// environment() reads tree_, and tree_ needs the path of dir_, so the three members must stay
// declared in the order dir_, tree_, tools_.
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
  // A child that was stopped has no exit status of its own, so how it ended is checked apart from
  // the status.
  EXPECT_TRUE(outcome.exited) << (outcome.timedOut ? "timed out" : "killed");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  return outcome;
}

bool BuiltPrograms::run(const std::string& directory, const nodekit::NodeCommand& command,
                        std::string& why) {
  test::ProcessSpec spec;
  spec.program = binDirectory() + "/" + command.program;
  spec.args = command.args;
  spec.environment = environment_;
  spec.workingDirectory = directory;
  const test::ProcessOutcome outcome = test::runProcess(spec);
  // On success `why` is left as the caller passed it.
  if (outcome.exited && outcome.exitStatus == 0) return true;
  why = command.program + " failed: " + outcome.err + outcome.out;
  return false;
}

// workshop_ is built from programs_, so programs_ must stay declared before it.
BagTools::BagTools(fs::path scratch, std::map<std::string, std::string> environment)
    : programs_(std::move(environment)), workshop_(scratch.string(), programs_) {
  // Tests put files of their own there too.
  fs::create_directories(scratch);
}

std::string BagTools::squeeze(std::string_view unsqueezed) {
  std::string squeezed;
  std::string error;
  EXPECT_TRUE(workshop_.squeeze(unsqueezed, squeezed, error)) << error;
  return squeezed;
}

std::string BagTools::unsqueeze(std::string_view squeezed) {
  std::string unsqueezed;
  std::string error;
  EXPECT_TRUE(workshop_.unsqueeze(squeezed, unsqueezed, error)) << error;
  return unsqueezed;
}

void BagTools::packGBag(PackerKind kind, const fs::path& bag, const std::vector<Member>& members,
                        int age) {
  std::string error;
  EXPECT_TRUE(workshop_.packGBag(kind, bag.string(), members, age, error)) << error;
}

std::vector<Member> BagTools::unpackGBag(const fs::path& bag) {
  std::vector<Member> members;
  std::string error;
  EXPECT_TRUE(workshop_.unpackGBag(bag.string(), members, error)) << error;
  return members;
}

}  // namespace zem::e2e
