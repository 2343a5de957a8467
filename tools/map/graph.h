// The route map's network as a Graphviz graph: nodes by address, one edge per link weighted
// by its message count and labelled with its median delay and count, each gap drawn as
// dashed edges through an "unknown" node, this node highlighted.
//
// A node with hundreds of links would give a picture no viewer shows at a readable size, so
// only the busiest links are drawn (chooseGraphLinks); what is left out of a drawn node is
// shown as one "N more links" box beside it, and the graph's label says how many links it
// left out. The leaves of a node with many of them (the nodes its bags go to, say) are drawn
// as one table of address, messages and delay, so that a fan of destinations does not become
// one column thousands of points tall.
//
// Calling sequence: summarize a RouteMap, then formatDot(summary, maxLinks). No I/O, no
// failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "map/route_map.h"

namespace zem::map {

// One edge candidate of the graph: a link, or a gap link (gap set).
struct GraphLink {
  std::optional<NetAddress> from;  // nullopt only for a gap at a route's start
  std::optional<NetAddress> to;    // nullopt only for a gap at a route's end
  uint32_t messages = 0;
  const Link* link = nullptr;  // the link, for a link
  bool gap = false;
};

struct GraphChoice {
  std::vector<GraphLink> drawn;    // in the summary's order: links, then gap links
  std::vector<GraphLink> leftOut;  // likewise
  size_t candidates = 0;           // links and gap links of the summary
};

// The maxLinks busiest links and gap links (0: all), ties by the summary's order.
GraphChoice chooseGraphLinks(const MapSummary& summary, size_t maxLinks);

std::string formatDot(const MapSummary& summary, size_t maxLinks);

}  // namespace zem::map
