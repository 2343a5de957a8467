// The route lines that one Q bag was given in this run, as the route history keeps them:
// the tracer stages one RouteRecord for every route line it writes, the rewrite cycle keeps
// them only when the rewrite took the bag's place, and the walk hands those of a G bag of
// the outbound directory to the history once that bag holds them (history/route_history.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/statistics.h"

namespace zem {

struct RouteRecord {
  uint16_t messageNumber = 0;
  RouteOutcome outcome = RouteOutcome::Started;
  std::string route;  // what follows "QRoute:" on the line, its leading space taken off
};

struct QBagRoutes {
  std::string qbagName;
  std::string headerText;  // the bag header's text, byte for byte
  std::vector<RouteRecord> routes;

  // One route line written; `hops` is the text after " QRoute:", as NewRoute::hops holds it.
  void stage(uint16_t messageNumber, RouteOutcome outcome, std::string_view hops) {
    if (!hops.empty() && hops.front() == ' ') hops.remove_prefix(1);
    routes.push_back({messageNumber, outcome, std::string(hops)});
  }
};

}  // namespace zem
