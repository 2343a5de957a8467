// Showing one message of a Q bag of the sample node as NMSQ.EXE unsqueezes it, with its
// control bytes made visible, so that the QRoute line that a run wrote can be read before
// and after. The G bag is unpacked by the node's own unpacker into the scratch directory
// SHOW at the node's root, the Q bag unsqueezed there, and SHOW removed again; MAILOUT is
// only read.
//
//   ShowRequest request;                          // G0000012.250, Q0000012.001, message 1
//   std::string text;
//   if (!showMessage(node, programs, request, text, error)) ... report error ...
//
// `node`'s current directory must be its root (see node_writer.h). Errors: false with
// `error` set to one line naming the bag in quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "samplenode/node_writer.h"

namespace zem::samplenode {

struct ShowRequest {
  std::string gbag = "G0000012.250";  // in \MAILOUT
  std::string qbag = "Q0000012.001";  // inside it
  size_t message = 1;                 // 1 for the bag's first message
};

// An unsqueezed Q bag taken apart: its decoded head lines and its messages, each a list of
// lines without their CR; a message ends with its line that begins with 13h.
struct BagView {
  std::string headerText;
  uint16_t firstNumber = 0;
  std::vector<std::vector<std::string>> messages;
};

// False for a bag without a bag header line that decodes (a bad bag).
bool readBagView(File& unsqueezed, BagView& view);

// The line with every byte below 20h and above 7Eh written as <11h>, <C7h> and so on.
std::string visibleLine(std::string_view line);

// The message of the view, numbered from 1, as shown on the console.
std::string formatMessage(const ShowRequest& request, const BagView& view);

bool showMessage(Platform& node, const ProgramLookup& programs, const ShowRequest& request,
                 std::string& text, std::string& error);

}  // namespace zem::samplenode
