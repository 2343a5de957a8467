// What a node's \MAILOUT holds, as a plan to write (bag_workshop.h writeMailout) and as read
// back after a run (readMailout): G bags of both kinds, nested, with their Q bags, and Q bags
// lying in \MAILOUT itself; and the messages of an unsqueezed Q bag, as the tests compare them.
//
//   NodePlan plan;
//   plan.gbags.push_back({"G0000012.034", PackerKind::Zip, {qbag}, {}});
//   ... workshop.writeMailout(plan, mailout, error), a run ...
//   TreeContents tree = workshop.readMailout(mailout);
//   const FoundQBag* found = findQBag(tree, "G0000012.034/Q1.001");
//   std::vector<std::string> messages = messagesOf(found->unsqueezed);
//
// Plain data and pure functions: nothing here fails or does I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"

namespace zem::nodekit {

struct QBagPlan {
  std::string name;
  bagkit::Key key{};
  std::string header;  // the header text as encoded
  uint16_t firstNumber = 0;
  std::vector<std::string> messages;  // each as bagkit::buildMessage gives it
  std::string unsqueezed() const;
};

struct GBagPlan {
  std::string name;
  PackerKind kind = PackerKind::Zip;
  std::vector<QBagPlan> qbags;
  std::vector<GBagPlan> inner;
};

struct NodePlan {
  std::vector<GBagPlan> gbags;       // in \MAILOUT
  std::vector<QBagPlan> looseQBags;  // in \MAILOUT itself: the program leaves them alone
};

struct FoundQBag {
  std::string where;  // "G0000012.034/G0000099.001/Q4.001", or "Q9.001" in \MAILOUT
  std::string name;
  bool insideGBag = false;
  bool readable = false;   // unsqueezed without error
  std::string squeezed;    // the bag's bytes
  std::string unsqueezed;  // when readable
};

struct TreeContents {
  std::vector<FoundQBag> qbags;
  std::vector<std::string> problems;  // bags that cannot be read, stray members
};

// The Q bag found at `where`, or null.
const FoundQBag* findQBag(const TreeContents& tree, const std::string& where);
// The tree without the Q bags at (or inside the G bags at) the given places, and without the
// problems that name them.
TreeContents withoutQBags(const TreeContents& tree, const std::vector<std::string>& places);

// The messages of an unsqueezed bag, every line kept (without its CR), in bag order: the
// lines after the two head lines, a message ending with its line that begins with 13h. A
// last piece of text without CR is no line, as the program's reader has it.
std::vector<std::vector<std::string>> messageLinesOf(const std::string& unsqueezed);
// The same messages each as one text, lines ended by CR, without their route lines.
std::vector<std::string> messagesOf(const std::string& unsqueezed);

}  // namespace zem::nodekit
