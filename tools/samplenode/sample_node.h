// The sample GT Power node that zemtrack-sample-node writes: node 250/7, whose \MAILOUT holds
// G bags of both kinds for three other nodes (one of them packed inside another) full of
// echomail, and two Q bags lying loose in \MAILOUT, which zemtrack must leave alone. The old
// route lines of the traced messages (the 1st, 6th and 11th of each Q bag) cover every case
// that the route tracer tells apart: none, a single entry, this node last, a gap, this node
// second-to-last with the bag's own or another destination, the old six-byte prefix, a bag
// made by another node, and an encrypted message.
//
//   const SampleNode node = sampleNode();    // the contents: fixed, no I/O
//   std::string plain = unsqueezedBag(bag);  // one Q bag as NMSQ.EXE unsqueezes it
//
// Nothing here fails; the same contents come back on every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"

namespace zem::samplenode {

struct SampleQBag {
  std::string name;         // 8.3, begins with Q
  bagkit::Key key;          // the key its bag header line carries
  std::string headerText;   // as encoded (a text that begins with F4h is the packed form)
  std::string shownHeader;  // as zemtrack shows it
  uint16_t firstNumber = 0;
  std::vector<std::string> messages;  // each message's bytes, lines ended by CR
  std::string note;                   // what its traced messages show, for the listing
};

struct SampleGBag {
  std::string name;  // G0nnnnnn.nnn: the node in its characters 6-8, the net in its extension
  PackerKind kind = PackerKind::Zip;
  std::vector<SampleGBag> gbags;  // packed inside this one
  std::vector<SampleQBag> qbags;
};

struct SampleNode {
  std::string schedule;                // SCHEDULE.BBS, LF line ends (written as DOS text)
  std::string gtCnf;                   // GT.CNF, likewise
  std::string logDirectory;            // the LO= value, as a DOS path
  std::vector<SampleGBag> gbags;       // in \MAILOUT
  std::vector<SampleQBag> looseQBags;  // in \MAILOUT too, never looked at
};

SampleNode sampleNode();

std::string unsqueezedBag(const SampleQBag& bag);

}  // namespace zem::samplenode
