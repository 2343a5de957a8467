#include "qbag/tracer.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "output/emit.h"
#include "output/format.h"

namespace zem {

namespace {

constexpr std::string_view kEncryptedMark = ".EC ";

// The lines after a message's first that the tracer has to look at: a possible route line
// (both prefixes begin with a space and a Q in either case), the body start, the message
// end. All others go through unchanged without being looked at one by one.
const LineStops& linesToLookAt() {
  static const LineStops stops("\x11\x13", ' ', "Qq");
  return stops;
}

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

void traceMessage(BagStream& stream, QBagState& bag, uint16_t& messageNumber, uint16_t depth,
                  const RouteStamp& stamp, RunStatistics& statistics, Output& output) {
  std::string_view line;
  std::string& routeText = bag.routeText;
  routeText.clear();
  bool routeWritten = false;
  const int indent = indentForLevel(depth);

  for (bool firstLine = true;; firstLine = false) {
    if (!firstLine) stream.passLinesUntil(linesToLookAt());
    if (!stream.nextLine(line)) return;

    if (firstLine) {
      increment(bag.qbagMessageCount);
      if (startsWith(line, kEncryptedMark)) {
        bag.qbagEncrypted = true;
        if (bag.qbagMessageCount == 1) {
          output.emitLine(formatText("\n%*sEncrypted!\n", indent, ""));
        }
      } else {
        increment(statistics.messagesProcessed);
      }
    }

    bool copy = true;
    if (std::optional<std::string_view> text = routeTextOf(line)) {
      copy = false;
      routeText.assign(text->data(), text->size());
    }

    const char first = line.empty() ? '\0' : line[0];
    if (first == kBodyStart && !routeWritten && bag.qbagMessageCount % 5 == 1) {
      routeWritten = true;
      increment(statistics.qrouteLinesProcessed);
      NewRoute route = buildNewRoute(routeText, bag.qbagHeaderAddress, stamp);
      for (size_t i = 0; i < route.countedSize; ++i)
        increment(statistics.countOf(route.counted[i]));
      std::string& shown = bag.consoleText;
      shown.assign(kRouteLineStart);
      shown += route.hops;
      stream.insertLine(shown);
      if (bag.routes != nullptr) bag.routes->stage(messageNumber, route.outcome(), route.hops);
      if (bag.qbagMessageCount == 1) {
        shown = " - ";
        shown += labelOf(route.outcome());
        shown += '\n';
        shown.append(static_cast<size_t>(indent), ' ');
        shown += "QRoute:";
        // The old entries are the bag's text: shown, they must not steer the terminal or
        // break the log's lines.
        shown += visibleText(route.hops);
        shown += '\n';
        output.emitLine(shown);
      }
    }

    if (copy) stream.passLine();

    if (first == kMessageEnd) {
      // "%*sMessage no: %u\n", built by hand: formatting is on the per-message path, and printf
      // costs more there than the rest of the message's console work.
      char digits[8];
      char* digitsEnd = std::to_chars(digits, digits + sizeof digits, messageNumber).ptr;
      std::string& text = bag.consoleText;
      text.assign(static_cast<size_t>(indentForLevel(depth + 1)), ' ');
      text += "Message no: ";
      text.append(digits, digitsEnd);
      text += '\n';
      output.printConsole(text);
      messageNumber = static_cast<uint16_t>(messageNumber + 1u);
      return;
    }
  }
}

}  // namespace zem
