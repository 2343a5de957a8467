// The node kit's workshop (nodekit/bag_workshop.h) for the end-to-end tests, with the node's
// own programs from the build (NMSQ.EXE and the packer stand-ins) run as child processes, to
// make and take apart the bags of a test: Q bags squeezed from unsqueezed bytes, G bags
// packed from members, and the reverse to look at what a run left.
//
//   BagTools tools(scratchDirectory, environment);
//   std::string q = tools.squeeze(unsqueezedBag);
//   tools.packGBag(PackerKind::Zip, mailout / "G0000012.034", {{"Q1.001", q}});
//   std::vector<Member> inside = tools.unpackGBag(mailout / "G0000012.034");
//
// Every helper records a test failure (and returns what it has) when a program does not end
// with status 0; the programs are looked up in ZEM_BIN_DIR only and run with exactly the
// environment given.
//
// NodeEndToEnd is a fixture of a node tree (this node 250/7) in a temporary directory with
// the bag tools beside it, for tests that run the built zemtrack on it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/packer_kind.h"
#include "nodekit/bag_workshop.h"
#include "nodekit/node_programs.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {

std::string binDirectory();  // ZEM_BIN_DIR

using Member = nodekit::Member;
// The files of a directory, name order, with their bytes.
using nodekit::filesIn;

// The build's programs, each run as a process with the environment given.
class BuiltPrograms final : public nodekit::NodePrograms {
 public:
  explicit BuiltPrograms(std::map<std::string, std::string> environment)
      : environment_(std::move(environment)) {}
  bool run(const std::string& directory, const nodekit::NodeCommand& command,
           std::string& why) override;

 private:
  std::map<std::string, std::string> environment_;
};

class BagTools {
 public:
  BagTools(std::filesystem::path scratch, std::map<std::string, std::string> environment);
  BagTools(const BagTools&) = delete;
  BagTools& operator=(const BagTools&) = delete;

  std::string squeeze(std::string_view unsqueezed);
  std::string unsqueeze(std::string_view squeezed);

  // Packs the members into `bag` (created, or members added to it and replaced), as
  // PKZIP.EXE or PKARC.EXE do, with -a for a new bag and -m into one that is there; each member
  // file gets the modification time `age` seconds before now, as a member packed earlier would
  // have.
  void packGBag(PackerKind kind, const std::filesystem::path& bag,
                const std::vector<Member>& members, int age = 3600);

  // Every member (plain names only) that the kind's unpacker extracts with "*.*", by name
  // as the archive holds it, in name order. The bag itself is left alone (it is copied first).
  std::vector<Member> unpackGBag(const std::filesystem::path& bag);

 private:
  BuiltPrograms programs_;
  nodekit::BagWorkshop workshop_;
};

class NodeEndToEnd : public ::testing::Test {
 protected:
  NodeEndToEnd();

  // What zemtrack and the tools run with: the tree's variables, TZ=UTC, and PATH with
  // `programs` before /usr/bin and /bin.
  std::map<std::string, std::string> environment(
      const std::string& programs = binDirectory()) const;

  // A squeezed Q bag for this node from 34/12, of one message without a route line.
  std::string oneMessageQBag(const std::string& text);

  // zemtrack in the tree's root with the build's programs; a test failure unless it exits 0.
  test::ProcessOutcome runZemtrack(const std::vector<std::string>& args = {});

  TempDir dir_;
  test::NodeTree tree_;
  BagTools tools_;
};

}  // namespace zem::e2e
