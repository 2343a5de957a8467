// Showing one message of a Q bag of the sample node as NMSQ.EXE unsqueezes it, with its
// control bytes made visible, so that the QRoute line that a run wrote can be read before
// and after. The G bag is unpacked by the node's own unpacker (nodekit/node_programs.h) into
// the scratch directory SHOW at the node's root, the Q bag unsqueezed there, and SHOW
// removed again; MAILOUT is only read.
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

#include "nodekit/node_programs.h"
#include "platform/platform.h"

namespace zem::samplenode {

struct ShowRequest {
  std::string gbag = "G0000012.250";  // in \MAILOUT
  std::string qbag = "Q0000012.001";  // inside it
  size_t message = 1;                 // 1 for the bag's first message
};

// What showing one message needs of an unsqueezed Q bag: its decoded head lines, how many
// messages it holds, and the one message asked for, as a list of lines without their CR; a
// message ends with its line that begins with 13h. The bag is read as a stream: only the
// message asked for is kept, so a bag of any size is shown in the memory of one message.
struct BagView {
  std::string headerText;
  uint16_t firstNumber = 0;
  size_t messageCount = 0;
  std::vector<std::string> message;  // empty when the bag holds fewer messages
};

// False for a bag without a bag header line that decodes (a bad bag). `wanted` counts from 1.
bool readBagView(File& unsqueezed, size_t wanted, BagView& view);

// The line with every byte below 20h and above 7Eh written as <11h>, <C7h> and so on.
std::string visibleLine(std::string_view line);

// The message of the view, as shown on the console: the bag's header text as zemtrack shows
// it (control bytes replaced, cut to the same length), the message's lines with visibleLine.
std::string formatMessage(const ShowRequest& request, const BagView& view);

bool showMessage(FileSystem& node, nodekit::NodePrograms& programs, const ShowRequest& request,
                 std::string& text, std::string& error);

}  // namespace zem::samplenode
