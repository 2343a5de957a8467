// What the route lines of the node's bags say about the network: each route read into its
// entries (hops stamped with weekday and hour, bare addresses, gap markers), and all routes
// together folded into nodes and links, with the gaps, the loops and the longest routes.
//
// Calling sequence:
//   RouteMap map;
//   map.addMessage();                                      // for every message read
//   map.addRoute(readRoute(routeText, {source, number}));  // for every route line found
//   map.absorb(std::move(part));                           // what another map read
//   MapSummary summary = map.summarize(ownAddress, 5, filter);
//
// A filter keeps the routes through chosen nets or nodes and the links that carry enough
// messages; the summary is then made of what it keeps, as if nothing else had been read
// (but the count of messages read).
//
// Routes are read with the tracer's own rules (routeTextOf, splitRouteEntries). An entry's
// address is read from the whole entry, so that an address written longer than 7 characters
// keeps its node, and the written form "%d/%d" half by half, so that a half written negative
// keeps its value; other texts go through parseNetAddress. The tracer's own 7-character
// reading (readRouteEntry) is kept beside it, to show where the tracer cannot recognise an
// address.
//
// Errors: none. Entries that read as no address break the route like a gap marker and are
// counted as unreadable. Where a route breaks, a gap link joins the nodes on either side of
// the break (or a node and the route's start or end, when the break is there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net_address.h"

namespace zem::map {

constexpr int kHoursPerWeek = 7 * 24;

// A node's stamp: the weekday (0 Sunday .. 6 Saturday) and hour of its run.
struct HopStamp {
  int weekday = 0;
  int hour = 0;
  int hourOfWeek() const { return weekday * 24 + hour; }
  bool operator==(const HopStamp& other) const {
    return weekday == other.weekday && hour == other.hour;
  }
};

// The stamp that follows an entry's address ("th14" in "123/45th14"): one of the weekday
// abbreviations su m tu w th f sa, then the hour, 0 to 23, in decimal. nullopt for a bare
// address or anything else behind it.
std::optional<HopStamp> readHopStamp(std::string_view entry);

// Hours from one stamp to a later one, taken modulo one week: Saturday 23 h to Sunday 1 h
// is 2 hours, and equal stamps are 0.
int hoursBetween(const HopStamp& from, const HopStamp& to);

enum class EntryKind {
  Hop,         // an address with its node's stamp
  Address,     // a bare address: the route's destination, or a node that wrote no stamp
  Gap,         // the gap marker "*/*"
  Unreadable,  // reads as no address
};

struct RouteEntry {
  EntryKind kind = EntryKind::Unreadable;
  NetAddress address = 0;
  std::optional<HopStamp> stamp;  // Hop only
  // The tracer reads the entry's first 7 characters as another address than the whole.
  bool tracerMisreads = false;
};

RouteEntry readEntry(std::string_view entry);

// Where a route was read: the input and the bags within it, and the message's number.
struct RouteSource {
  std::string bag;  // "/srv/MAILOUT/G0000003.100 > Q1.001"
  uint16_t messageNumber = 0;
};

struct Route {
  RouteSource source;
  std::string text;  // the route text after the prefix, as found
  std::vector<RouteEntry> entries;

  bool hasGap() const;
  size_t nodeCount() const;  // entries that name a node: hops and bare addresses
  // Addresses that appear more than once among the node entries, in address order.
  std::vector<NetAddress> repeatedNodes() const;
};

// The route text of a route line (what follows either prefix) read into its entries.
Route readRoute(std::string_view routeText, RouteSource source);

// Two node entries that stand side by side in a route (no gap marker or unreadable entry
// between them), and the hours between their stamps when both carry one.
struct RouteLink {
  NetAddress from = 0;
  NetAddress to = 0;
  std::optional<int> delay;
};

// The links of a route, in route order.
std::vector<RouteLink> routeLinks(const Route& route);

struct Link {
  NetAddress from = 0;
  NetAddress to = 0;
  uint32_t messages = 0;
  std::vector<int> delays;  // hours, one per message in which both ends carry a stamp
  // The median of the delays (the mean of the middle two for an even count); nullopt when no
  // message gave one.
  std::optional<double> medianDelay() const;
};

// Where a route is broken by a gap marker or an unreadable entry: the node entries on either
// side, nullopt for the route's start or end. Runs of such entries count as one break.
struct GapLink {
  std::optional<NetAddress> from;
  std::optional<NetAddress> to;
  uint32_t messages = 0;
};

// What the summary keeps. Routes: all, or those with a node entry in one of `nets` or equal
// to one of `nodes`. Links and gap links: those of at least minMessages messages.
struct MapFilter {
  std::vector<uint16_t> nets;
  std::vector<NetAddress> nodes;
  uint32_t minMessages = 0;

  bool choosesRoutes() const { return !nets.empty() || !nodes.empty(); }
  bool keeps(const Route& route) const;
};

struct MapSummary {
  uint64_t messagesRead = 0;
  uint64_t routesRead = 0;
  uint64_t routesKept = 0;  // routesRead unless the filter chooses routes
  uint64_t unreadableEntries = 0;
  MapFilter filter;
  std::optional<NetAddress> ownAddress;      // this node, when known
  std::vector<NetAddress> nodes;             // every node named, in address order
  std::vector<Link> links;                   // by from, then to
  size_t linksBelowMinimum = 0;              // left out for carrying fewer than minMessages
  std::vector<GapLink> gapLinks;             // by from, then to (start and end first)
  std::vector<const Route*> gapRoutes;       // in reading order
  std::vector<const Route*> loopRoutes;      // in reading order
  std::vector<const Route*> longestRoutes;   // most nodes first; ties in reading order
  std::vector<NetAddress> misreadAddresses;  // addresses the tracer cannot read back
};

class RouteMap {
 public:
  void addMessage() { ++messagesRead_; }
  void addRoute(Route route) { routes_.push_back(std::move(route)); }
  // Takes the messages and routes of a map read apart, after its own, as if this map had
  // read them.
  void absorb(RouteMap&& other);

  // The summary points into this map's routes: it is valid while the map is.
  MapSummary summarize(std::optional<NetAddress> ownAddress, size_t longestCount,
                       const MapFilter& filter = {}) const;

 private:
  uint64_t messagesRead_ = 0;
  std::vector<Route> routes_;
};

}  // namespace zem::map
