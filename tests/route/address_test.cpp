/*
 * Checks how a net/node text becomes a 32-bit address that holds the net in its upper 16 bits and
 * the node in its lower 16. A table of texts runs as one parameterised test per row, a list of
 * texts without an address has to give zero, and a round trip feeds formatted addresses back into
 * the parser. Texts with a zero byte inside are built with an explicit length, so that the bytes
 * behind it really reach the parser.
 */
#include "route/address.h"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

struct AddressCase {
  std::string text;
  // The halves as they stand after any carry: "12/70000" is listed as 13 and 4464, because 70000
  // is 65536 + 4464.
  uint16_t net;
  uint16_t node;
};

class ParseNetAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseNetAddressTest, ReadsNetAndNode) {
  const AddressCase& c = GetParam();
  // Without the cast the net would be promoted to a signed int, which cannot hold 65535 shifted
  // left by 16.
  const NetAddress expected = (static_cast<uint32_t>(c.net) << 16) | c.node;
  EXPECT_EQ(parseNetAddress(c.text), expected)
      << "text \"" << c.text << "\" gave " << formatNetAddress(parseNetAddress(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNetAddressTest,
    ::testing::Values(AddressCase{"123/45", 123, 45}, AddressCase{"034/012", 34, 12},
                      AddressCase{"123/45th14", 123, 45},
                      AddressCase{"034/012: VUVE 001/002", 34, 12},
                      AddressCase{"123s45", 123, 45},   // s splits like the slash
                      AddressCase{"m123/45", 123, 45},  // leading delimiters skipped
                      AddressCase{"/123/45", 123, 45}, AddressCase{"smtwf/123/45", 123, 45},
                      AddressCase{"th123/45", 0, 45},  // h is no delimiter, reads no digits
                      AddressCase{" 123/ 45", 123, 45}, AddressCase{"\t123/\t45", 123, 45},
                      AddressCase{"+123/+45", 123, 45}, AddressCase{"123//45", 123, 0},
                      AddressCase{"123/45/67", 123, 45}, AddressCase{"abc/45", 0, 45},
                      AddressCase{"123w45", 123, 45}, AddressCase{"123f45", 123, 45},
                      AddressCase{"123t45", 123, 45}, AddressCase{"123m45", 123, 45},
                      AddressCase{"12/70000", 13, 4464},  // the node carries into the net
                      AddressCase{"12/-1", 11, 65535},    // and borrows from it
                      AddressCase{"-1/5", 65535, 5}, AddressCase{"70000/5", 4464, 5},
                      AddressCase{"-0/-0", 0, 0}, AddressCase{"1/4294967297", 1, 1},
                      AddressCase{"32767/32767", 32767, 32767}, AddressCase{"0/0", 0, 0},
                      AddressCase{std::string("1/2\0"
                                              "3/4",
                                              7),
                                  1, 2}));  // the text ends at its zero byte

// "0/0" gives zero as well, so the value alone does not tell a missing address from a zero one.
TEST(ParseNetAddress, TextsWithoutAnAddressGiveZero) {
  for (std::string text :
       {"", "*/*", "123", "123/", "123m", "123S45", "/", "smtwf/", "s", " 123", "123 45"}) {
    EXPECT_EQ(parseNetAddress(text), 0u) << "text \"" << text << "\"";
  }
}

TEST(ParseNetAddress, ZeroByteEndsTheTextBeforeTheDelimiter) {
  EXPECT_EQ(parseNetAddress(std::string("12\0/34", 6)), 0u);
}

TEST(ParseNetAddress, WrittenFormReadsBack) {
  // Every net with a spread of nodes, and every node with a spread of nets.
  for (int32_t a = 0; a <= 32767; ++a) {
    for (int32_t b : {0, 1, 9, 10, 99, 999, 12345, 32767}) {
      for (NetAddress address : {composeNetAddress(a, b), composeNetAddress(b, a)}) {
        // ASSERT stops at the first mismatch; EXPECT could report up to 32768 * 8 * 2 = 524288 of
        // them.
        ASSERT_EQ(parseNetAddress(formatNetAddress(address)), address) << formatNetAddress(address);
      }
    }
  }
}

}  // namespace
}  // namespace zem
