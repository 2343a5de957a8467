#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/program_runner.h"

namespace zem {
namespace {

// The runner searches only what `searched` holds, and the node check names what is passed
// over: the current directory must never be reached through PATH.
TEST(SearchPath, OnlyAbsoluteDirectoriesAreSearchedInTheirOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* path;
    Names searched;
    Names passedOver;
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}, {}},
      {"/opt/zem/bin", {"/opt/zem/bin"}, {}},
      {"", {}, {""}},
      {"bin:/usr/bin", {"/usr/bin"}, {"bin"}},
      {"/usr/bin::./tools:", {"/usr/bin"}, {"", "./tools", ""}},
      {":", {}, {"", ""}},
      {"/a b:c/d", {"/a b"}, {"c/d"}},
  };
  for (const Case& c : cases) {
    const SearchPath split = splitSearchPath(c.path);
    EXPECT_EQ(split.searched, c.searched) << '"' << c.path << '"';
    EXPECT_EQ(split.passedOver, c.passedOver) << '"' << c.path << '"';
  }
}

}  // namespace
}  // namespace zem
