/*
 * Tests how a route line's text is recognised, split into entries and read as an address. The
 * cases fix the limits as well as the plain results: 4,096 bytes of text, 64 entries, and 0 for an
 * entry that gives no address.
 */
#include "route/route_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {
namespace {

constexpr NetAddress address(int net, int node) {
  return composeNetAddress(net, node);
}

std::string printable(std::string_view data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    // Plain char may be signed, which would make 0xC7 negative and its shifted value no valid
    // index; as uint8_t it prints as <C7>.
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b >= 0x7F) {
      out += "<";
      out += digits[b >> 4];
      out += digits[b & 15];
      out += ">";
    } else {
      out += c;
    }
  }
  return out;
}

TEST(RouteText, PrefixesAndEntries) {
  EXPECT_EQ(routeTextOf(" QRoute: a b"), std::optional<std::string_view>("a b"));
  EXPECT_EQ(routeTextOf(" QROUTE: "), std::optional<std::string_view>(""));
  EXPECT_EQ(routeTextOf("\x20\x51\xC7\xAA\x3A\x20"
                        "x"),
            std::optional<std::string_view>("x"));
  // The older prefix alone is a route line too, of an empty route: it goes like any other.
  EXPECT_EQ(routeTextOf("\x20\x51\xC7\xAA\x3A\x20"), std::optional<std::string_view>(""));
  // Apart from the empty string, these are near misses, with a space or colon missing or one byte
  // changed.
  for (std::string_view other :
       {"", " QRoute:", "QRoute: a", " QRoute:a", " QRoute  a", "\x20\x51\xC7\xAA\x3A",
        "\x20\x51\xC7\x8A\x3A\x20"
        "x"}) {
    EXPECT_FALSE(routeTextOf(other).has_value()) << printable(other);
  }
  // Of a long route text the first 4,096 bytes are kept, behind either prefix.
  const std::string longest = std::string(4095, 'x') + "y";
  for (const std::string prefix : {" QRoute: ", "\x20\x51\xC7\xAA\x3A\x20"}) {
    // Both strings are named because the result is a view, which must not outlive its text.
    const std::string whole = prefix + longest;
    const std::string over = whole + "z";
    EXPECT_EQ(routeTextOf(whole), std::optional<std::string_view>(longest));
    EXPECT_EQ(routeTextOf(over), std::optional<std::string_view>(longest));
  }

  using Entries = std::vector<std::string_view>;
  EXPECT_EQ(splitRouteEntries(""), Entries{});
  EXPECT_EQ(splitRouteEntries("    "), Entries{});
  EXPECT_EQ(splitRouteEntries("  a  b\tc d  "), (Entries{"a", "b\tc", "d"}));
  std::string many;
  for (int i = 0; i < 100; ++i) many += " e" + std::to_string(i);
  const Entries kept = splitRouteEntries(many);
  // Of e0 to e99 the first 64 are kept, so the last is e63.
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front(), "e0");
  EXPECT_EQ(kept.back(), "e63");

  EXPECT_EQ(readRouteEntry("123/45th14"), address(123, 45));
  // The node takes two digits at most: 567 reads as 56.
  EXPECT_EQ(readRouteEntry("1234/567"), address(1234, 56));
  EXPECT_EQ(readRouteEntry("*/*"), 0u);
}

}  // namespace
}  // namespace zem
