/*
 * Formats a finished MapSummary as plain text or as JSON, building the whole result in a string
 * that the caller writes out. Both forms walk the same lists in the order the summary gives them;
 * nothing is sorted or counted anew. The text form lines up columns, stars the own node and cuts
 * long route lists, while the JSON form lists everything. Route texts and bag names pass through
 * printable or jsonString on the way, so stray bytes in them come out as ASCII escapes.
 */
#include "map/report.h"

#include <algorithm>
#include <cmath>

#include "output/format.h"

namespace zem::map {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Makes text from a bag fit for a terminal: control bytes and those from 0x7F up become "\xNN". A
// backslash is doubled, so that a literal "\x41" in a route can be told from an escaped byte.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without this cast a byte from 0x80 up could be negative, and the shift below would index
    // outside kHexDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += "\\x";
      // High half first: 0xE9 gives 14 and 9, hence "E9".
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    }
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\u00";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    }
  }
  out += '"';
  return out;
}

// Whole numbers lose their decimals, others get one: 3.0 gives "3" and 1.5 gives "1.5". The test
// is made before rounding, so 2.96 gives "3.0". The cast needs a value within long long, which
// hours within a week are by far.
std::string jsonNumber(double value) {
  if (value == std::floor(value)) return std::to_string(static_cast<long long>(value));
  return formatText("%.1f", value);
}

namespace {

std::string where(const Route& route) {
  return printable(route.source.bag) + ", message " + std::to_string(route.source.messageNumber);
}

std::string addressList(const std::vector<NetAddress>& addresses) {
  std::string out;
  for (NetAddress address : addresses) {
    if (!out.empty()) out += ", ";
    out += formatNetAddress(address);
  }
  return out;
}

// The heading gives the full count even when the list below is cut at kTextListLimit. The routes
// are pointers, so what they point to has to live until the text is made.
void listRoutes(std::string& out, const char* title, const std::vector<const Route*>& routes,
                bool showRepeats) {
  out += formatText("\n%s: %zu\n", title, routes.size());
  const size_t shown = std::min(routes.size(), kTextListLimit);
  for (size_t i = 0; i < shown; ++i) {
    const Route& route = *routes[i];
    // The blank after the colon is an argument of its own, so that an empty route leaves none at
    // the end of the line.
    out += formatText("  %zu nodes:%s%s\n", route.nodeCount(), route.text.empty() ? "" : " ",
                      printable(route.text).c_str());
    if (showRepeats) out += "      twice: " + addressList(route.repeatedNodes()) + "\n";
    out += "      in " + where(route) + "\n";
  }
  if (routes.size() > shown) {
    out += formatText("  ... and %zu more (--json lists them all)\n", routes.size() - shown);
  }
}

// Has no limit, which is what the "--json lists them all" of the text form relies on. The key
// "repeated" appears only when asked for, as for the loops.
std::string jsonRoutes(const std::vector<const Route*>& routes, bool withRepeats) {
  std::string out = "[";
  for (size_t i = 0; i < routes.size(); ++i) {
    const Route& route = *routes[i];
    // The comma goes before each entry but the first, because JSON allows none after the last.
    out += i == 0 ? "\n    " : ",\n    ";
    out += "{\"source\": " + jsonString(route.source.bag);
    out += ", \"message\": " + std::to_string(route.source.messageNumber);
    out += ", \"route\": " + jsonString(route.text);
    out += ", \"nodes\": " + std::to_string(route.nodeCount());
    if (withRepeats) {
      out += ", \"repeated\": [";
      const std::vector<NetAddress> repeated = route.repeatedNodes();
      for (size_t r = 0; r < repeated.size(); ++r) {
        if (r > 0) out += ", ";
        out += jsonString(formatNetAddress(repeated[r]));
      }
      out += "]";
    }
    out += "}";
  }
  // An empty list closes on the same line, as "[]".
  out += routes.empty() ? "]" : "\n  ]";
  return out;
}

std::string jsonAddresses(const std::vector<NetAddress>& addresses) {
  std::string out = "[";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ", ";
    out += jsonString(formatNetAddress(addresses[i]));
  }
  return out + "]";
}

// False for any address when the own one is not known, so the tables then carry no star.
bool isOwn(const MapSummary& summary, NetAddress address) {
  return summary.ownAddress && *summary.ownAddress == address;
}

// A gap at the start or end of a route has no known node on that side. The text form puts a word
// there, and jsonGapEnd a null.
std::string gapEnd(const std::optional<NetAddress>& end, const char* missing) {
  return end ? formatNetAddress(*end) : std::string(missing);
}

std::string jsonGapEnd(const std::optional<NetAddress>& end) {
  return end ? jsonString(formatNetAddress(*end)) : std::string("null");
}

}  // namespace

// The parts are joined by "or" because passing any one of them is enough to keep a route. Nets 250
// and 13 give "through net 250 or net 13"; without a net or node the result is empty.
std::string describeRouteFilter(const MapFilter& filter) {
  std::string out;
  for (uint16_t net : filter.nets) {
    // Shown as a signed number, so net 65250 reads -286.
    out += (out.empty() ? "through net " : " or net ") + std::to_string(static_cast<int16_t>(net));
  }
  for (NetAddress node : filter.nodes) {
    out += (out.empty() ? "through node " : " or node ") + formatNetAddress(node);
  }
  return out;
}

// The "-" stands for a link where no message gave a delay, which is not the same as a delay of 0
// h.
std::string formatDelay(const std::optional<double>& hours) {
  if (!hours) return "-";
  return jsonNumber(*hours) + " h";
}

std::string formatTextReport(const MapSummary& summary) {
  std::string out = "Route map\n";
  out += formatText("  Messages read:   %llu\n",
                    static_cast<unsigned long long>(summary.messagesRead));
  out +=
      formatText("  Routes read:     %llu\n", static_cast<unsigned long long>(summary.routesRead));
  out += formatText("  Distinct nodes:  %zu\n", summary.nodes.size());
  out += "  This node:       " +
         (summary.ownAddress
              ? formatNetAddress(*summary.ownAddress)
              : std::string("not known (no SCHEDULE.BBS through GTPATH; give --own NET/NODE)")) +
         "\n";
  // Printed only with a route filter, so that the reader can set the routes kept against those
  // read. The same goes for the minimum below, where 0 means no limit.
  if (summary.filter.choosesRoutes()) {
    out += formatText("  Routes kept:     %llu (%s)\n",
                      static_cast<unsigned long long>(summary.routesKept),
                      describeRouteFilter(summary.filter).c_str());
  }
  if (summary.filter.minMessages > 0) {
    out += formatText("  Links kept:      those of at least %u messages (%zu left out)\n",
                      summary.filter.minMessages, summary.linksBelowMinimum);
  }
  if (summary.unreadableEntries > 0) {
    out += formatText("  Unreadable route entries: %llu\n",
                      static_cast<unsigned long long>(summary.unreadableEntries));
  }

  out += formatText("\nLinks: %zu\n", summary.links.size());
  if (!summary.links.empty()) {
    // The widths here and in the row format below have to change together. The star counts towards
    // the 16 columns, so "250/7 *" is filled up with 9 blanks.
    out += formatText("  %-16s%-16s%10s%14s\n", "from", "to", "messages", "median delay");
    for (const Link& link : summary.links) {
      // Kept in named strings, as the pointers from c_str() must stay valid until formatText has
      // used them.
      const std::string from =
          formatNetAddress(link.from) + (isOwn(summary, link.from) ? " *" : "");
      const std::string to = formatNetAddress(link.to) + (isOwn(summary, link.to) ? " *" : "");
      out += formatText("  %-16s%-16s%10u%14s\n", from.c_str(), to.c_str(), link.messages,
                        formatDelay(link.medianDelay()).c_str());
    }
    if (summary.ownAddress) out += "  (* this node)\n";
  }

  out += formatText("\nGaps (the way between is not known): %zu\n", summary.gapLinks.size());
  if (!summary.gapLinks.empty()) {
    out += formatText("  %-16s%-16s%10s\n", "from", "to", "messages");
    for (const GapLink& gap : summary.gapLinks) {
      // The end is tested before it is read, since a gap may lack either one.
      const std::string from =
          gapEnd(gap.from, "(start)") + (gap.from && isOwn(summary, *gap.from) ? " *" : "");
      const std::string to =
          gapEnd(gap.to, "(end)") + (gap.to && isOwn(summary, *gap.to) ? " *" : "");
      out += formatText("  %-16s%-16s%10u\n", from.c_str(), to.c_str(), gap.messages);
    }
  }

  listRoutes(out, "Routes with gaps", summary.gapRoutes, false);
  // Only the loops get the extra line naming the nodes that come twice.
  listRoutes(out, "Routes with loops", summary.loopRoutes, true);
  listRoutes(out, "Longest routes", summary.longestRoutes, false);

  if (!summary.misreadAddresses.empty()) {
    out += "\nAddresses too long for the tracer to recognise (read from 7 characters): " +
           addressList(summary.misreadAddresses) + "\n";
  }
  return out;
}

// The keys written here are always present, even without a filter or with empty lists, so a reader
// need not test for them. Only what comes in through `more` can be absent.
std::string formatJsonReport(const MapSummary& summary, const std::vector<std::string>& problems,
                             const std::string& more) {
  std::string out = "{\n";
  out += "  \"messagesRead\": " + std::to_string(summary.messagesRead) + ",\n";
  out += "  \"routesRead\": " + std::to_string(summary.routesRead) + ",\n";
  out += "  \"routesKept\": " + std::to_string(summary.routesKept) + ",\n";
  out += "  \"filter\": {\"nets\": [";
  for (size_t i = 0; i < summary.filter.nets.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(static_cast<int16_t>(summary.filter.nets[i]));
  }
  out += "], \"nodes\": " + jsonAddresses(summary.filter.nodes) +
         ", \"minMessages\": " + std::to_string(summary.filter.minMessages) +
         ", \"linksLeftOut\": " + std::to_string(summary.linksBelowMinimum) + "},\n";
  out += "  \"unreadableEntries\": " + std::to_string(summary.unreadableEntries) + ",\n";
  out += "  \"thisNode\": " +
         (summary.ownAddress ? jsonString(formatNetAddress(*summary.ownAddress))
                             : std::string("null")) +
         ",\n";
  out += "  \"nodes\": " + jsonAddresses(summary.nodes) + ",\n";
  out += "  \"links\": [";
  for (size_t i = 0; i < summary.links.size(); ++i) {
    const Link& link = summary.links[i];
    const std::optional<double> median = link.medianDelay();
    out += i == 0 ? "\n    " : ",\n    ";
    // "timedMessages" tells how many delays the median rests on, which can be fewer than the
    // messages of the link. With no delay at all the median is null.
    out += "{\"from\": " + jsonString(formatNetAddress(link.from)) +
           ", \"to\": " + jsonString(formatNetAddress(link.to)) +
           ", \"messages\": " + std::to_string(link.messages) +
           ", \"timedMessages\": " + std::to_string(link.delays.size()) +
           ", \"medianDelayHours\": " + (median ? jsonNumber(*median) : std::string("null")) + "}";
  }
  out += summary.links.empty() ? "],\n" : "\n  ],\n";
  out += "  \"gapLinks\": [";
  for (size_t i = 0; i < summary.gapLinks.size(); ++i) {
    const GapLink& gap = summary.gapLinks[i];
    out += i == 0 ? "\n    " : ",\n    ";
    out += "{\"from\": " + jsonGapEnd(gap.from) + ", \"to\": " + jsonGapEnd(gap.to) +
           ", \"messages\": " + std::to_string(gap.messages) + "}";
  }
  out += summary.gapLinks.empty() ? "],\n" : "\n  ],\n";
  out += "  \"gapRoutes\": " + jsonRoutes(summary.gapRoutes, false) + ",\n";
  out += "  \"loopRoutes\": " + jsonRoutes(summary.loopRoutes, true) + ",\n";
  out += "  \"longestRoutes\": " + jsonRoutes(summary.longestRoutes, false) + ",\n";
  out += "  \"tracerMisreads\": " + jsonAddresses(summary.misreadAddresses) + ",\n";
  // `more` is put in as it is, so it must be finished JSON members, such as "key": value, without
  // a comma at the end. An empty one is left out together with its comma.
  if (!more.empty()) out += "  " + more + ",\n";
  // Stays last and takes no comma after it, which lets the line above end in one whether or not
  // `more` was given.
  out += "  \"problems\": [";
  for (size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) out += ", ";
    out += jsonString(problems[i]);
  }
  out += "]\n}\n";
  return out;
}

}  // namespace zem::map
