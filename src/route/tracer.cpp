/*
 * Copies one message per call, dropping its old route lines and, in every fifth message from the
 * first on, inserting a rebuilt one. Lines that cannot matter are passed on in bulk; the others
 * are read one at a time, and the last route text seen before the body start is kept in the bag's
 * state. At the body start that text is split, compared with this node's address and extended, and
 * the result is written ahead of the body line. The message counter in the same state must carry
 * over from call to call, since it selects the messages that get a route line.
 */
#include "route/tracer.h"

#include <charconv>

#include "output/emit.h"
#include "output/format.h"
#include "route/address.h"

namespace zem {

namespace {

constexpr std::string_view kRoutePrefix = " QRoute: ";
constexpr std::string_view kOldRoutePrefix = "\x20\x51\xC7\xAA\x3A\x20";
constexpr std::string_view kRouteLineStart = " QRoute:";
constexpr std::string_view kEncryptedMark = ".EC ";
constexpr std::string_view kGapMarker = " */*";
constexpr char kBodyStart = 0x11;
constexpr char kMessageEnd = 0x13;
constexpr size_t kEntryReadWidth = 7;

// The lines after a message's first that the tracer has to look at: a possible route line
// (both prefixes begin with a space and a Q in either case), the body start, the message
// end. All others go through unchanged without being looked at one by one.
const LineStops& linesToLookAt() {
  // The tests in traceMessage's loop rely on this set: a test for another first byte needs that
  // byte added here, or such lines pass by unseen after the first line. It is built once, on the
  // first call.
  static const LineStops stops("\x11\x13", ' ', "Qq");
  return stops;
}

// Changes A-Z only, so the bytes C7h and AAh of the older prefix have to match exactly, whether
// char is signed or not.
constexpr char foldLetter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool startsWithFolded(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (foldLetter(line[i]) != foldLetter(prefix[i])) return false;
  }
  return true;
}

bool startsWith(std::string_view line, std::string_view prefix) {
  // substr stops at the line's end, so a line shorter than the prefix compares unequal.
  return line.substr(0, prefix.size()) == prefix;
}

void count(NewRoute& route, RouteOutcome outcome) {
  route.counted[route.countedSize++] = outcome;
}

}  // namespace

std::optional<std::string_view> routeTextOf(std::string_view line) {
  // Both prefixes begin with a space and a Q; nearly every line fails one of these two.
  if (line.size() < kOldRoutePrefix.size() || line[0] != ' ' || foldLetter(line[1]) != 'q') {
    return std::nullopt;
  }
  // A line that holds nothing but the prefix gives an empty text, not nullopt, so the caller still
  // takes it out.
  if (startsWithFolded(line, kRoutePrefix)) return line.substr(kRoutePrefix.size());
  if (startsWithFolded(line, kOldRoutePrefix)) return line.substr(kOldRoutePrefix.size());
  return std::nullopt;
}

std::vector<std::string_view> splitRouteEntries(std::string_view routeText) {
  std::vector<std::string_view> entries;
  size_t pos = 0;
  while (entries.size() < kMaxRouteEntries) {
    pos = routeText.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    size_t end = routeText.find(' ', pos);
    if (end == std::string_view::npos) end = routeText.size();
    entries.push_back(routeText.substr(pos, end - pos));
    pos = end;
  }
  return entries;
}

NetAddress readRouteEntry(std::string_view entry) {
  // "100/2tu9" is cut to "100/2tu" and reads as 100/2, while "1234/567" is cut to "1234/56" and
  // reads as another node.
  return parseNetAddress(entry.substr(0, kEntryReadWidth));
}

NewRoute buildNewRoute(std::string_view oldRouteText, NetAddress qbagHeaderAddress,
                       const RouteStamp& stamp) {
  NewRoute route;
  std::vector<std::string_view> entries = splitRouteEntries(oldRouteText);
  const std::string ownText = formatNetAddress(stamp.ownAddress);
  bool gap = false;

  if (entries.size() >= 2) {
    bool secondLastIsOwn = false;
    if (readRouteEntry(entries[entries.size() - 2]) == stamp.ownAddress) {
      // This node wrote the route before: its old stamp goes, and the bag's address that
      // followed it tells whether the message has left here for the same node again.
      entries[entries.size() - 2] = ownText;
      // If the old route ended in "100/2tu9 100/3" and this node is 100/2, a G bag address of
      // 100/3 counts Left and 100/4 counts Changed.
      count(route, readRouteEntry(entries.back()) == stamp.gbagAddress ? RouteOutcome::Left
                                                                       : RouteOutcome::Changed);
      entries.pop_back();
      secondLastIsOwn = true;
    }
    if (readRouteEntry(entries.back()) == stamp.ownAddress) {
      if (!secondLastIsOwn) count(route, RouteOutcome::Updated);
    } else {
      gap = true;
      count(route, RouteOutcome::UpdatedWithGaps);
    }
  } else {
    entries.clear();
    count(route, RouteOutcome::Started);
    gap = qbagHeaderAddress != stamp.ownAddress;
  }

  std::string& hops = route.hops;
  for (std::string_view entry : entries) {
    hops += ' ';
    hops += entry;
  }
  if (gap) hops += kGapMarker;
  if (gap || entries.empty()) {
    hops += ' ';
    hops += ownText;
  }
  // Appending a null pointer to a std::string is undefined, so a missing weekday is left out and
  // the hour follows the address directly.
  if (stamp.todayAbbrev != nullptr) hops += stamp.todayAbbrev;
  hops += std::to_string(static_cast<int>(stamp.runHour));
  hops += ' ';
  hops += formatNetAddress(stamp.gbagAddress);
  return route;
}

void traceMessage(QBagState& bag, uint16_t& messageNumber, uint16_t depth, const RouteStamp& stamp,
                  RunStatistics& stats, Output& output) {
  std::string_view line;
  std::string& routeText = bag.routeText;
  routeText.clear();
  bool routeWritten = false;
  const int indent = 3 * static_cast<int>(depth);

  for (bool firstLine = true;; firstLine = false) {
    // The first line is not skipped over, because it has to be counted and checked for the
    // encrypted mark whatever it begins with.
    if (!firstLine) passBagLinesUntil(bag, linesToLookAt());
    if (readBagLineView(bag, line) < 0) {
      flushBagLines(bag);
      return;
    }

    if (firstLine) {
      raise(bag.qbagMessageCount);
      if (startsWith(line, kEncryptedMark)) {
        bag.qbagEncrypted = true;
        if (bag.qbagMessageCount == 1) {
          output.emitLine(formatText("\n%*sEncrypted!\n", indent, ""));
        }
      } else {
        raise(stats.messagesProcessed);
      }
    }

    bool copy = true;
    if (std::optional<std::string_view> text = routeTextOf(line)) {
      copy = false;
      // The text is kept for the 11h line, which is read later. Each further route line replaces
      // it, so the last one before the body counts; with none, it stays empty and the route is
      // Started.
      routeText.assign(text->data(), text->size());
    }

    const char first = line.empty() ? '\0' : line[0];
    // The counter was raised at the first line, so messages 1, 6 and 11 give remainder 1.
    // routeWritten keeps a second 11h line from getting another route line.
    if (first == kBodyStart && !routeWritten && bag.qbagMessageCount % 5 == 1) {
      routeWritten = true;
      raise(stats.qrouteLinesProcessed);
      NewRoute route = buildNewRoute(routeText, bag.qbagHeaderAddress, stamp);
      for (size_t i = 0; i < route.countedSize; ++i) raise(stats.countOf(route.counted[i]));
      // Without an output the route is still built, counted and shown. With one, the lines passed
      // so far are flushed first, so that the direct writes land behind them.
      if (bag.qbagOutput != nullptr) {
        flushBagLines(bag);
        bag.qbagOutput->write(kRouteLineStart);
        bag.qbagOutput->write(route.hops);
        bag.qbagOutput->put('\r');
      }
      if (bag.qbagMessageCount == 1) {
        std::string shown = " - ";
        shown += labelOf(route.outcome());
        shown += '\n';
        shown.append(static_cast<size_t>(indent), ' ');
        shown += "QRoute:";
        shown += route.hops;
        shown += '\n';
        output.emitLine(shown);
      }
    }

    // This has to come after the route line is written, which belongs in front of the 11h line.
    if (copy) passBagLine(bag);

    if (first == kMessageEnd) {
      flushBagLines(bag);
      // "%*sMessage no: %u\n", built by hand: a printf per message took a seventh of the rewrite.
      char digits[8];
      // The largest value, 65535, takes five of the eight bytes. to_chars writes no terminating
      // zero, so the end pointer marks the length.
      char* digitsEnd = std::to_chars(digits, digits + sizeof digits, messageNumber).ptr;
      std::string& text = bag.consoleText;
      text.assign(static_cast<size_t>(indent) + 3, ' ');
      text += "Message no: ";
      text.append(digits, digitsEnd);
      text += '\n';
      output.printConsole(text);
      // The number goes up after it is shown, and wraps from 65535 to 0.
      messageNumber = static_cast<uint16_t>(messageNumber + 1u);
      return;
    }
  }
}

}  // namespace zem
