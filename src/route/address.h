// The text form of network addresses. Bag names, bag header texts and route entries all
// become NetAddress values through parseNetAddress; formatNetAddress (common/net_address.h)
// writes them back.
//
// parseNetAddress never fails: a text without a usable net and node field gives 0, which
// callers simply find equal to no real address. It keeps no state and does not touch the text.
#pragma once

#include <string_view>

#include "common/net_address.h"

namespace zem {

// A net field, one delimiter out of "/smtwf" (the slash and the initials of the weekday
// abbreviations that route hops carry), and a node field. Leading delimiters are skipped;
// the text ends at its first zero byte. Both fields are read by readDecimal, so whatever
// follows the node's digits ("th14", ": VUVE ...") is ignored.
NetAddress parseNetAddress(std::string_view text);

}  // namespace zem
