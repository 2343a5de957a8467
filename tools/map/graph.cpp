/*
 * Turns a summary of routes into Graphviz text in two stages: chooseGraphLinks picks which links
 * and gaps to draw, and formatDot writes them. formatDot first counts degrees and the busiest link
 * over the drawn set, then finds the fans of leaves to fold into tables and totals what was left
 * out, and only then writes nodes, edges, tables and boxes. The writing reads the maps filled
 * before it, so the order matters. The chosen links point into the summary, which must stay alive
 * and unchanged meanwhile.
 */
#include "map/graph.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "map/report.h"
#include "output/format.h"

namespace zem::map {

namespace {

// A node with more leaves than this gets them as one table, of up to kMaxColumns columns of
// kRowsPerColumn rows (more rows when the columns are full).
constexpr size_t kLeavesInBoxes = 6;
constexpr size_t kRowsPerColumn = 10;
constexpr size_t kMaxColumns = 4;

// The quotes are needed because a bare DOT identifier may not hold a slash. Declarations and edges
// must both take the id from here, as Graphviz matches nodes by this text.
std::string nodeId(NetAddress address) {
  return "\"" + formatNetAddress(address) + "\"";
}

std::string messagesText(uint64_t messages) {
  return std::to_string(messages) + " msg";
}

bool isOwn(const MapSummary& summary, NetAddress address) {
  return summary.ownAddress && *summary.ownAddress == address;
}

}  // namespace

// Ranks indexes rather than the links, so that both result lists can keep the summary's order.
// With counts 5, 9, 5 and maxLinks 2 the ranking is 1, 0, 2; items 0 and 1 are drawn in that order
// and item 2 is left out.
GraphChoice chooseGraphLinks(const MapSummary& summary, size_t maxLinks) {
  std::vector<GraphLink> all;
  for (const Link& link : summary.links) {
    // The pointer leads into summary.links, so the returned choice must not outlive that vector.
    all.push_back(GraphLink{link.from, link.to, link.messages, &link, false});
  }
  for (const GapLink& gap : summary.gapLinks) {
    all.push_back(GraphLink{gap.from, gap.to, gap.messages, nullptr, true});
  }
  GraphChoice choice;
  choice.candidates = all.size();
  // Past this return maxLinks is smaller than the number of candidates, which keeps order[i] in
  // range below.
  if (maxLinks == 0 || all.size() <= maxLinks) {
    choice.drawn = std::move(all);
    return choice;
  }
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return all[a].messages > all[b].messages; });
  std::vector<bool> drawn(all.size(), false);
  for (size_t i = 0; i < maxLinks; ++i) drawn[order[i]] = true;
  for (size_t i = 0; i < all.size(); ++i) {
    (drawn[i] ? choice.drawn : choice.leftOut).push_back(all[i]);
  }
  return choice;
}

std::string formatDot(const MapSummary& summary, size_t maxLinks) {
  const GraphChoice choice = chooseGraphLinks(summary, maxLinks);

  // The nodes that drawn links name, and this node.
  std::set<NetAddress> nodes;
  // Degrees count drawn links only, gaps included, so a node can be a leaf of the picture although
  // the summary knows more links of it.
  std::map<NetAddress, int> inDegree;
  std::map<NetAddress, int> outDegree;
  uint32_t busiest = 1;
  for (const GraphLink& g : choice.drawn) {
    if (g.from) {
      nodes.insert(*g.from);
      ++outDegree[*g.from];
    }
    if (g.to) {
      nodes.insert(*g.to);
      ++inDegree[*g.to];
    }
    busiest = std::max(busiest, g.messages);
  }
  if (summary.ownAddress) nodes.insert(*summary.ownAddress);
  // Lines from 1 to 4 points wide, by the logarithm of the count against the busiest link's.
  const auto penWidth = [&](uint32_t messages) {
    // The logarithm of 1 is 0, so a busiest count of 1 would divide by zero. Against a busiest
    // count of 100, a link with 10 messages gets 1 + 3 * 0.5 = 2.5 points.
    if (busiest <= 1 || messages <= 1) return 1.0;
    return 1.0 + 3.0 * std::log(static_cast<double>(messages)) / std::log(double(busiest));
  };

  // The leaves of each node (drawn only as the far end of one link); a node with many of
  // them gets one table of them instead of a box for each.
  std::map<NetAddress, std::vector<const GraphLink*>> leaves;
  for (const GraphLink& g : choice.drawn) {
    // A gap has no Link to take a delay from and needs its own unknown node; this node must keep
    // its highlighted box.
    if (g.gap || !g.from || !g.to || isOwn(summary, *g.to)) continue;
    // One edge in and none out: this link is the only drawn one at that node. A parent has an edge
    // out, so it is never put into a table itself.
    if (inDegree[*g.to] == 1 && outDegree[*g.to] == 0) leaves[*g.from].push_back(&g);
  }
  // What stays in the map is exactly the set of tables written below: six leaves keep their boxes,
  // seven become a table.
  for (auto it = leaves.begin(); it != leaves.end();) {
    it = it->second.size() > kLeavesInBoxes ? std::next(it) : leaves.erase(it);
  }
  std::set<NetAddress> inGroups;
  for (const auto& [parent, group] : leaves) {
    for (const GraphLink* g : group) inGroups.insert(*g->to);
  }
  // What is left out of a drawn node: a last row of its table, or a box beside it.
  std::map<NetAddress, std::pair<size_t, uint64_t>> moreFrom;
  for (const GraphLink& g : choice.leftOut) {
    // A left-out gap at a route's start, or a link from a node that is not drawn, has nothing to
    // attach to and counts only in the graph's label.
    if (g.from && nodes.count(*g.from) != 0) {
      ++moreFrom[*g.from].first;
      moreFrom[*g.from].second += g.messages;
    }
  }

  std::string out = "digraph routes {\n";
  out += "  rankdir=LR;\n";
  out += "  node [shape=box, style=rounded, fontname=\"Helvetica\"];\n";
  out += "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  if (!choice.leftOut.empty()) {
    out += formatText(
        "  labelloc=t;\n  fontname=\"Helvetica\";\n"
        "  label=\"The busiest %zu of %zu links and gaps; %zu left out (the report lists them "
        "all)\";\n",
        choice.drawn.size(), choice.candidates, choice.leftOut.size());
  }
  for (NetAddress node : nodes) {
    if (inGroups.count(node) != 0) continue;
    out += "  " + nodeId(node);
    if (isOwn(summary, node)) {
      out +=
          " [style=\"rounded,filled,bold\", fillcolor=\"gold\", penwidth=2, "
          "tooltip=\"this node\"]";
    }
    out += ";\n";
  }

  int gapNumber = 0;
  for (const GraphLink& g : choice.drawn) {
    // The one edge from the parent to its table stands for these links.
    if (g.to && inGroups.count(*g.to) != 0) continue;
    const double pen = penWidth(g.messages);
    if (g.gap) {
      // A route broken by */* or an unreadable entry: the way between is not known.
      const std::string unknown = "\"gap " + std::to_string(++gapNumber) + "\"";
      // A number of its own for each gap keeps unrelated gaps from meeting in one shared node.
      out += "  " + unknown +
             " [label=\"unknown\", shape=ellipse, style=dashed, color=\"gray40\", "
             "fontcolor=\"gray30\", tooltip=\"a gap in the route (*/* or an unreadable "
             "entry)\"];\n";
      const std::string style = formatText(" [style=dashed, color=\"gray40\", penwidth=%.1f", pen);
      if (g.from) {
        out += "  " + nodeId(*g.from) + " -> " + unknown + style + ", label=\"" +
               messagesText(g.messages) + "\"];\n";
      }
      if (g.to) {
        // The count is written once per gap: on the edge into the unknown node, or here if the gap
        // has no start.
        out += "  " + unknown + " -> " + nodeId(*g.to) + style +
               (g.from ? std::string() : ", label=\"" + messagesText(g.messages) + "\"") + "];\n";
      }
      continue;
    }
    const std::optional<double> median = g.link->medianDelay();
    const std::string label =
        (median ? formatDelay(median) + ", " : std::string()) + messagesText(g.messages);
    out += "  " + nodeId(*g.from) + " -> " + nodeId(*g.to);
    out +=
        formatText(" [weight=%u, penwidth=%.1f, label=\"%s\"];\n", g.messages, pen, label.c_str());
  }

  for (const auto& [parent, group] : leaves) {
    // A table of address, messages and delay, in columns side by side.
    const size_t columns =
        std::min(kMaxColumns, (group.size() + kRowsPerColumn - 1) / kRowsPerColumn);
    // Rounded up so that the whole group fits: 25 leaves give 3 columns of 9 rows, the last column
    // with 7 entries and 2 blanks; 45 leaves reach the limit of 4 columns and take 12 rows.
    const size_t rows = (group.size() + columns - 1) / columns;
    const std::string id = "\"leaves of " + formatNetAddress(parent) + "\"";
    uint64_t messages = 0;
    std::string table = "<table border=\"0\" cellborder=\"0\" cellspacing=\"0\" cellpadding=\"2\">";
    for (size_t row = 0; row < rows; ++row) {
      table += "<tr>";
      for (size_t column = 0; column < columns; ++column) {
        const size_t at = column * rows + row;
        if (at >= group.size()) {
          table += "<td></td><td></td><td></td>";
          continue;
        }
        const GraphLink& g = *group[at];
        const std::optional<double> median = g.link->medianDelay();
        table += "<td align=\"left\">" + formatNetAddress(*g.to) +
                 "</td><td align=\"right\"><font point-size=\"10\">" + messagesText(g.messages) +
                 "</font></td><td align=\"right\">" +
                 (median ? "<font point-size=\"10\">" + formatDelay(median) + "</font>"
                         : std::string()) +
                 "</td>";
      }
      table += "</tr>";
    }
    for (const GraphLink* g : group) messages += g->messages;
    const auto more = moreFrom.find(parent);
    if (more != moreFrom.end()) {
      table += formatText(
          "<tr><td colspan=\"%zu\" align=\"left\"><font color=\"gray30\">and %zu more, %s, in "
          "the report</font></td></tr>",
          columns * 3, more->second.first, messagesText(more->second.second).c_str());
      // Taken out so that the last loop does not add a separate box for the same parent. The
      // iterator is dead after this, so its values are used first.
      moreFrom.erase(more);
    }
    table += "</table>";
    out += "  " + id + " [shape=box, style=rounded, color=\"gray50\", label=<" + table + ">];\n";
    out += "  " + nodeId(parent) + " -> " + id +
           formatText(" [penwidth=%.1f, label=\"%zu links, %s\"];\n", penWidth(messages),
                      group.size(), messagesText(messages).c_str());
  }

  for (const auto& [from, more] : moreFrom) {
    const std::string box = "\"more " + formatNetAddress(from) + "\"";
    out += "  " + box +
           formatText(" [label=\"%zu more %s\\n%s\", shape=note, color=\"gray50\", ", more.first,
                      more.first == 1 ? "link" : "links", messagesText(more.second).c_str()) +
           "fontcolor=\"gray30\"];\n";
    out += "  " + nodeId(from) + " -> " + box + " [style=dotted, color=\"gray50\"];\n";
  }
  out += "}\n";
  return out;
}

}  // namespace zem::map
