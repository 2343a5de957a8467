#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

TEST(InQuotes, PutsTheNameBetweenDoubleQuotesAsItIs) {
  EXPECT_EQ(inQuotes("G0000012.034"), "\"G0000012.034\"");
  EXPECT_EQ(inQuotes(""), "\"\"");
  EXPECT_EQ(inQuotes("C:\\GT\\MAILOUT\\$"), "\"C:\\GT\\MAILOUT\\$\"");
  EXPECT_EQ(inQuotes("a \"b\""), "\"a \"b\"\"");  // nothing inside is escaped
  EXPECT_EQ(inQuotes(std::string("x\0y", 3)), std::string("\"x\0y\"", 5));
}

TEST(WithThousands, GroupsEveryThreeDigitsFromTheRight) {
  EXPECT_EQ(withThousands(0), "0");
  EXPECT_EQ(withThousands(999), "999");
  EXPECT_EQ(withThousands(1000), "1,000");
  EXPECT_EQ(withThousands(65536), "65,536");
  EXPECT_EQ(withThousands(1234567), "1,234,567");
  EXPECT_EQ(withThousands(18446744073709551615u), "18,446,744,073,709,551,615");
}

TEST(CaseFolding, OnlyAsciiLettersChange) {
  EXPECT_EQ(toAsciiUpper("g0000012.034"), "G0000012.034");
  EXPECT_EQ(toAsciiLower("Q$(X).001"), "q$(x).001");
  EXPECT_EQ(toAsciiUpper("\xe4\xf6z"), "\xe4\xf6Z");  // bytes above 7Fh stay as they are
  EXPECT_EQ(asciiUpper('@'), '@');
  EXPECT_EQ(asciiUpper('['), '[');
  EXPECT_EQ(asciiLower('`'), '`');
  EXPECT_TRUE(equalsIgnoreAsciiCase("Schedule.Bbs", "SCHEDULE.BBS"));
  EXPECT_FALSE(equalsIgnoreAsciiCase("SCHEDULE.BB", "SCHEDULE.BBS"));
  EXPECT_FALSE(equalsIgnoreAsciiCase("@", "`"));  // 40h and 60h differ by the case bit only
  EXPECT_TRUE(startsWithIgnoreAsciiCase("net=250", "NET="));
  EXPECT_FALSE(startsWithIgnoreAsciiCase("NE", "NET="));
}

TEST(WithLastThreeReplaced, MakesTheNameOfAFileBesideThePath) {
  struct Case {
    const char* path;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\GT\\LOGS\\ZEMTRACK.LOG", "NEW", "C:\\GT\\LOGS\\ZEMTRACK.NEW"},
      {"\\GT\\ZEMTRACK.DAT", "$$$", "\\GT\\ZEMTRACK.$$$"},
      {"ZEMTRACK", "NEW", "ZEMTRNEW"},  // the last three characters, dot or not
      {"LOG", "NEW", "NEW"},
      // Shorter than three: nothing is cut and the replacement goes behind.
      {"LG", "NEW", "LGNEW"},
      {"L", "$$$", "L$$$"},
      {"", "NEW", "NEW"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withLastThreeReplaced(c.path, c.replacement), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace zem
