// Net/node text and route lines of any bytes: addresses read back as they are written, route
// entries stay within their limits, and a new route line can always be built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "fuzz/fuzz_check.h"
#include "route/address.h"
#include "route/route_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zem::NetAddress address = zem::parseNetAddress(text);
  // Written back, an address reads the same, unless its node is written negative: a node
  // is added to the net half as a signed number, so "-5/-3" borrows from the net.
  if (zem::nodeOf(address) < 0x8000u) {
    ZEM_FUZZ_CHECK(zem::parseNetAddress(zem::formatNetAddress(address)) == address);
  }

  const std::vector<std::string_view> entries = zem::splitRouteEntries(text);
  ZEM_FUZZ_CHECK(entries.size() <= zem::kMaxRouteEntries);
  for (std::string_view entry : entries) {
    ZEM_FUZZ_CHECK(!entry.empty() && entry.find(' ') == std::string_view::npos);
    zem::readRouteEntry(entry);
  }

  const std::optional<std::string_view> route = zem::routeTextOf(text);
  const zem::RouteStamp stamp{zem::composeNetAddress(250, 7), address, 23, "sa"};
  const zem::NewRoute built = zem::buildNewRoute(route ? *route : text, address, stamp);
  ZEM_FUZZ_CHECK(built.countedSize >= 1 && built.countedSize <= built.counted.size());
  // The new route always ends with this run's stamp and the bag's destination.
  const std::string end = "sa23 " + zem::formatNetAddress(address);
  ZEM_FUZZ_CHECK(built.hops.size() >= end.size() &&
                 built.hops.compare(built.hops.size() - end.size(), end.size(), end) == 0);
  return 0;
}
