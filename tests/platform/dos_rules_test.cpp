/*
 * Checks the rules for DOS names, patterns, paths, packed dates and country formats as plain
 * functions, with text or numbers in and a value out, so no disk or platform object is needed.
 * Larger tables feed parameterised suites, in which a row becomes a test of its own; smaller ones
 * are looped over inside a single test. Some functions are checked together because their results
 * feed one another: splitDosPath supplies withoutDotComponents, and joinDosPath has to put back
 * together what dosDirectoryPart and dosBaseName took apart.
 */
#include "platform/dos_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zem {
namespace {

// The name is a C string and so ends at its first NUL; names that contain one are tested
// separately with an explicit length.
struct NameCase {
  const char* name;
  bool valid;
};

class Valid83Name : public ::testing::TestWithParam<NameCase> {};

TEST_P(Valid83Name, Classifies) {
  EXPECT_EQ(isValid83Name(GetParam().name), GetParam().valid) << GetParam().name;
}

// A valid name has one to eight characters, then optionally a dot with one to three more. Hence
// "A." fails for its empty extension and ".PROFILE" for its empty base. Lower case and bytes from
// 80h up are accepted; spaces, control characters, 7Fh and the DOS separators and wildcards are
// not.
INSTANTIATE_TEST_SUITE_P(
    Names, Valid83Name,
    ::testing::Values(
        NameCase{"G0000012.034", true}, NameCase{"g0000012.034", true}, NameCase{"A", true},
        NameCase{"ABCDEFGH", true}, NameCase{"A.B", true}, NameCase{"ABCDEFGH.XYZ", true},
        NameCase{"G0&'!(~.$1", true}, NameCase{"Q$(X).001", true}, NameCase{"$", true},
        NameCase{"A{}^#%@.`-_", true}, NameCase{"\x80\xff.\xe9", true}, NameCase{"", false},
        NameCase{".", false}, NameCase{"..", false}, NameCase{".PROFILE", false},
        NameCase{"ABCDEFGHI", false}, NameCase{"A.ABCD", false}, NameCase{"A.", false},
        NameCase{"A.B.C", false}, NameCase{"A B", false}, NameCase{"A\tB", false},
        NameCase{"A\x7f", false}, NameCase{"A\"", false}, NameCase{"A*", false},
        NameCase{"A+", false}, NameCase{"A,", false}, NameCase{"A/", false}, NameCase{"A:", false},
        NameCase{"A;", false}, NameCase{"A<", false}, NameCase{"A=", false}, NameCase{"A>", false},
        NameCase{"A?", false}, NameCase{"A[", false}, NameCase{"A\\", false}, NameCase{"A]", false},
        NameCase{"A|", false}, NameCase{"A.|", false}));

// The length of 3 is needed: a string_view made from the pointer alone would stop at the NUL and
// test "A", which is valid.
TEST(Valid83NameBytes, NulIsAControlCharacter) {
  EXPECT_FALSE(isValid83Name(std::string_view("A\0B", 3)));
  EXPECT_FALSE(isValid83Name(std::string_view("A.\0", 3)));
}

// chosen holds indexes into names, and clash the positions of the two that collide. In the third
// row "Q1.001" stands at 0 and 2, which gives the pair (0, 2).
TEST(DosNameClash, NamesThatDosTakesForOneFileAreFound) {
  struct Case {
    std::vector<std::string> names;
    std::vector<size_t> chosen;
    std::optional<std::pair<size_t, size_t>> clash;
  };
  const std::vector<Case> cases = {
      {{"Q1.001", "Q2.001", "G0000001.001"}, {0, 1, 2}, std::nullopt},
      {{"q0000012.001", "Q0000012.001"}, {0, 1}, std::make_pair(size_t{0}, size_t{1})},
      {{"Q1.001", "Q2.001", "Q1.001"}, {0, 1, 2}, std::make_pair(size_t{0}, size_t{2})},
      // Only the chosen ones count.
      {{"Q1.001", "q1.001", "Q2.001"}, {0, 2}, std::nullopt},
      // Letters beyond ASCII are compared byte for byte.
      {{"Q\x82.001", "q\x82.001"}, {0, 1}, std::make_pair(size_t{0}, size_t{1})},
      {{"Q\x82.001", "Q\x90.001"}, {0, 1}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The message shows the row's first name; the test for an empty list is needed because
    // names[0] does not exist in the last row.
    EXPECT_EQ(findDosNameClash(c.names, c.chosen), c.clash)
        << (c.names.empty() ? "" : c.names[0]) << " ...";
  }
}

// The pattern may contain wildcards, the name is taken literally. Base and extension are compared
// as separate fields.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

class DosPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DosPatternMatch, Matches) {
  EXPECT_EQ(matchesDosPattern(GetParam().pattern, GetParam().name), GetParam().matches)
      << GetParam().pattern << " vs " << GetParam().name;
}

// A question mark uses up a character if there is one. For "A?C" against "AC" it takes the C, and
// the pattern's own C then finds nothing, so the match fails. In "AB?" nothing is left to take and
// nothing follows, so it matches. With "G*X.*" the star fills the base to its end, so the X is not
// compared and "GABC.1" matches.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DosPatternMatch,
    ::testing::Values(
        // the walk's two patterns
        MatchCase{"G0*.*", "G0000012.034", true}, MatchCase{"G0*.*", "g0000012.034", true},
        MatchCase{"G0*.*", "G0", true}, MatchCase{"G0*.*", "G0.A", true},
        MatchCase{"G0*.*", "G1000012.034", false}, MatchCase{"G0*.*", "XG0.034", false},
        MatchCase{"Q*.*", "Q1.001", true}, MatchCase{"Q*.*", "q$(x).001", true},
        MatchCase{"Q*.*", "Q", true}, MatchCase{"Q*.*", "ZEMIN.TMP", false},
        // *.* takes names with and without an extension
        MatchCase{"*.*", "README", true}, MatchCase{"*.*", "A.B", true},
        // * without a dot: names without an extension only
        MatchCase{"*", "README", true}, MatchCase{"*", "A.B", false},
        MatchCase{"*.", "README", true}, MatchCase{"*.", "A.B", false},
        MatchCase{"*.TMP", "ZEMIN.TMP", true}, MatchCase{"*.TMP", "ZEMIN.TM", false},
        // * fills the rest of its field: what follows it in the field is ignored
        MatchCase{"G*X.*", "GABC.1", true}, MatchCase{"*A.*", "BBB.1", true},
        // ? is one character, or none at the end of a field
        MatchCase{"A?C", "ABC", true}, MatchCase{"A?C", "AC", false}, MatchCase{"AB?", "AB", true},
        MatchCase{"AB??????", "AB", true}, MatchCase{"A.?", "A", true},
        MatchCase{"A.??", "A.B", true}, MatchCase{"A.?B", "A.B", false},
        MatchCase{"????????.???", "ABCDEFGH.XYZ", true}, MatchCase{"???", "ABCD", false},
        // plain names compare without regard to case, field by field
        MatchCase{"SCHEDULE.BBS", "schedule.bbs", true},
        MatchCase{"SCHEDULE.BBS", "SCHEDULE.BB", false},
        MatchCase{"SCHEDULE", "SCHEDULE.BBS", false}, MatchCase{"AB.C", "A.BC", false},
        // every character of a field counts, the last of each too
        MatchCase{"G0000012.034", "G0000013.034", false},
        MatchCase{"G0000012.034", "G0000012.035", false},
        // a pattern field longer than its width is cut to it
        MatchCase{"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true}, MatchCase{"A.TXTX", "A.TXT", true},
        // names that are not 8.3 never match
        MatchCase{"*.*", "LONGFILENAME.TXT", false}, MatchCase{"*.*", "A.B.C", false},
        MatchCase{"*.*", ".hidden", false}, MatchCase{"*.*", "A B", false}));

// fromRoot tells whether a separator comes first, after any drive prefix. The drive letter itself
// does not appear in the expected result.
struct PathCase {
  const char* path;
  bool fromRoot;
  std::vector<std::string> components;
};

class SplitDosPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SplitDosPath, Splits) {
  const DosPath split = splitDosPath(GetParam().path);
  EXPECT_EQ(split.fromRoot, GetParam().fromRoot) << GetParam().path;
  EXPECT_EQ(split.components, GetParam().components) << GetParam().path;
}

// Both kinds of slash separate, and repeated or trailing ones add no empty component. "C:GT" has a
// drive but no leading separator, so it is not from the root. Splitting leaves "..", "." and
// wildcards as they are; dots are dealt with by withoutDotComponents. In "1:\X" the first
// component is "1:", so the backslash after it does not make the path start at the root.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitDosPath,
    ::testing::Values(PathCase{"\\MAILOUT", true, {"MAILOUT"}},
                      PathCase{"C:\\GT\\SCHEDULE.BBS", true, {"GT", "SCHEDULE.BBS"}},
                      PathCase{"z:\\gt", true, {"gt"}},
                      PathCase{"C:/GT/LOGS/", true, {"GT", "LOGS"}},
                      PathCase{"/GT\\LOGS", true, {"GT", "LOGS"}}, PathCase{"\\", true, {}},
                      PathCase{"C:\\", true, {}}, PathCase{"C:", false, {}},
                      PathCase{"C:GT", false, {"GT"}}, PathCase{"$\\*.*", false, {"$", "*.*"}},
                      PathCase{"ZEMIN.TMP", false, {"ZEMIN.TMP"}},
                      PathCase{"..\\LOGS\\.\\X", false, {"..", "LOGS", ".", "X"}},
                      PathCase{"\\\\GT\\\\\\LOGS", true, {"GT", "LOGS"}}, PathCase{"", false, {}},
                      // only a letter and a colon make a drive prefix
                      PathCase{"1:\\X", false, {"1:", "X"}}, PathCase{":\\X", false, {":", "X"}}));

TEST(JoinDosPath, PutsOneBackslashBetweenDirectoryAndName) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  // A backslash goes in unless the directory is empty or already ends in a slash of either kind or
  // a colon. Adding one after "C:" would change the meaning from the drive's current directory to
  // its root.
  const Case cases[] = {
      {"$", "ZEMIN.TMP", "$\\ZEMIN.TMP"},
      {"\\GT\\MAILOUT", "G0000012.034", "\\GT\\MAILOUT\\G0000012.034"},
      {"C:\\GT\\", "GT.CNF", "C:\\GT\\GT.CNF"},  // no second separator
      {"C:/GT/", "GT.CNF", "C:/GT/GT.CNF"},
      {"\\", "MAILOUT", "\\MAILOUT"},
      {"C:", "GT.CNF", "C:GT.CNF"},  // a drive's current directory
      {"", "GT.CNF", "GT.CNF"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinDosPath(c.directory, c.name), c.joined) << c.joined;
}

TEST(DosDirectoryPart, EndsAtTheLastSeparatorAndTheBaseNameIsTheRest) {
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
  };
  // The directory part keeps its final separator, and a drive's colon counts as one. That is why
  // "C:GT.CNF" splits into "C:" and "GT.CNF".
  const Case cases[] = {
      {"C:\\GT\\GT.CNF", "C:\\GT\\", "GT.CNF"},
      {"\\GT/LOGS/ZEMTRACK.LOG", "\\GT/LOGS/", "ZEMTRACK.LOG"},
      {"C:GT.CNF", "C:", "GT.CNF"},
      {"GT.CNF", "", "GT.CNF"},
      {"$\\", "$\\", ""},
      {"\\", "\\", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dosDirectoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(dosBaseName(c.path), c.base) << c.path;
    // Joining the two parts must give the path back unchanged, mixed slashes included.
    EXPECT_EQ(joinDosPath(dosDirectoryPart(c.path), dosBaseName(c.path)), c.path) << c.path;
  }
}

// climbs is the number of ".." components in a relative path that had no earlier component left to
// cancel, that is, how many levels the path rises above its starting point.
struct DotCase {
  const char* path;
  bool fromRoot;
  std::vector<std::string> components;
  size_t climbs;
};

TEST(WithoutDotComponents, TakesDotsByNameAndStaysAtTheRoot) {
  // In "$\..\..\X" the first ".." cancels "$" and the second has nothing left to cancel, so climbs
  // is 1 and "X" remains. From the root a surplus ".." is dropped and not counted, since there is
  // nothing above it.
  const DotCase cases[] = {
      {"C:\\..\\OUTSIDE", true, {"OUTSIDE"}, 0},
      {"\\GT\\..\\..\\..\\LOGS", true, {"LOGS"}, 0},
      {"\\GT\\.\\LOGS\\..\\X", true, {"GT", "X"}, 0},
      {"\\..", true, {}, 0},
      {"..\\..\\GT", false, {"GT"}, 2},
      {"$\\..\\..\\X", false, {"X"}, 1},
      {"GT\\LOGS\\..", false, {"GT"}, 0},
      {".\\ZEMIN.TMP", false, {"ZEMIN.TMP"}, 0},
      {"...\\X", false, {"...", "X"}, 0},  // only "." and ".." are special
  };
  for (const DotCase& c : cases) {
    // Starts at a value that no row expects, so the function has to set climbs itself, even when
    // the result is 0.
    size_t climbs = 99;
    const DosPath result = withoutDotComponents(splitDosPath(c.path), climbs);
    EXPECT_EQ(result.fromRoot, c.fromRoot) << c.path;
    EXPECT_EQ(result.components, c.components) << c.path;
    EXPECT_EQ(climbs, c.climbs) << c.path;
  }
}

// The expected values are the two 16-bit words of a DOS timestamp: hour, minute and two-second
// units in one, years since 1980, month and day in the other.
struct PackCase {
  LocalTime time;
  uint16_t fileTime;
  uint16_t fileDate;
};

class PackDosDateTime : public ::testing::TestWithParam<PackCase> {};

// The combined function must agree with the two separate ones, also where a moment is clamped.
TEST_P(PackDosDateTime, PacksAndClamps) {
  const PackCase& c = GetParam();
  EXPECT_EQ(packDosTime(c.time), c.fileTime);
  EXPECT_EQ(packDosDate(c.time), c.fileDate);
  const PackedDateTime both = packDosDateTime(c.time);
  EXPECT_EQ(both.fileTime, c.fileTime);
  EXPECT_EQ(both.fileDate, c.fileDate);
}

// Seconds are halved and rounded down, so 31 becomes 15 and 1 becomes 0; years count from 1980, so
// 1997 becomes 17. Out of range, time and date are clamped together: 31 Dec 1979 23:59:58 becomes
// midnight on 1 Jan 1980 and does not keep its own time. packDosTime therefore has to look at the
// year as well.
INSTANTIATE_TEST_SUITE_P(
    Moments, PackDosDateTime,
    ::testing::Values(
        // 21 Dec 1997 09:05:31: hour 9, minute 5, 15 two-second units
        PackCase{
            {1997, 12, 21, 9, 5, 31, 0}, (9 << 11) | (5 << 5) | 15, (17 << 9) | (12 << 5) | 21},
        PackCase{{1980, 1, 1, 0, 0, 0, 2}, 0, (1 << 5) | 1},
        PackCase{{2107, 12, 31, 23, 59, 59, 0},
                 (23 << 11) | (59 << 5) | 29,
                 (127 << 9) | (12 << 5) | 31},
        PackCase{
            {2024, 2, 29, 12, 30, 1, 4}, (12 << 11) | (30 << 5) | 0, (44 << 9) | (2 << 5) | 29},
        // before 1980: the first moment DOS knows
        PackCase{{1979, 12, 31, 23, 59, 58, 1}, 0, (1 << 5) | 1},
        PackCase{{1970, 1, 1, 0, 0, 0, 4}, 0, (1 << 5) | 1},
        // after 2107: the last one
        PackCase{
            {2108, 1, 1, 0, 0, 0, 0}, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31}));

// The formats are strftime patterns. dateOrder is 0 for month-day-year, 1 for day-month-year and 2
// for year-month-day; clockFormat is 0 for a 12-hour clock and 1 for a 24-hour one.
struct CountryCase {
  const char* dateFormat;
  const char* timeFormat;
  uint16_t dateOrder;
  char dateSeparator;
  char timeSeparator;
  uint8_t clockFormat;
};

class CountryFormats : public ::testing::TestWithParam<CountryCase> {};

TEST_P(CountryFormats, Parses) {
  const CountryCase& c = GetParam();
  const CountryInfo info = parseCountryFormats(c.dateFormat, c.timeFormat);
  EXPECT_EQ(info.dateOrder, c.dateOrder) << c.dateFormat;
  EXPECT_EQ(info.dateSeparator, c.dateSeparator) << c.dateFormat;
  EXPECT_EQ(info.timeSeparator, c.timeSeparator) << c.timeFormat;
  EXPECT_EQ(info.clockFormat, c.clockFormat) << c.timeFormat;
}

// The separator is the character between two fields, even a space or the "h" in "%kh%M". Where it
// is missing or not ASCII, '-' stands in for dates and ':' for times. Empty formats give
// day-month-year and a 24-hour clock.
INSTANTIATE_TEST_SUITE_P(
    Locales, CountryFormats,
    ::testing::Values(CountryCase{"%m/%d/%y", "%r", 0, '/', ':', 0},           // en_US
                      CountryCase{"%m/%d/%Y", "%I:%M:%S %p", 0, '/', ':', 0},  // en_US variant
                      CountryCase{"%d.%m.%Y", "%T", 1, '.', ':', 1},           // de_DE
                      CountryCase{"%d/%m/%y", "%H:%M:%S", 1, '/', ':', 1},     // en_GB
                      CountryCase{"%Y-%m-%d", "%H.%M.%S", 2, '-', '.', 1},  // sv_SE, fi-style time
                      CountryCase{"%F", "%R", 2, '-', ':', 1},  // composites spelled out
                      CountryCase{"%D", "%l:%M %p", 0, '/', ':', 0},
                      CountryCase{"%e %b %Y", "%kh%M", 1, ' ', 'h', 1},  // day, month name, year
                      CountryCase{"%Od/%Om/%Ey", "%OH:%OM", 1, '/', ':', 1},  // E and O modifiers
                      CountryCase{"%Y\xeb\x85\x84 %m\xec\x9b\x94 %d\xec\x9d\xbc", "%H\xec\x8b\x9c",
                                  2, '-', ':', 1},                    // separators not ASCII
                      CountryCase{"%d%m%Y", "%H%M", 1, '-', ':', 1},  // no separators at all
                      CountryCase{"", "", 1, '-', ':', 1}));

TEST(CountryFromLocale, NeutralLocalesGiveNone) {
  // Usable formats are passed in on purpose: the locale's name alone must lead to no country, and
  // the empty name counts as neutral too.
  for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", ""}) {
    EXPECT_FALSE(countryFromLocale(name, "%m/%d/%y", "%H:%M:%S").has_value()) << name;
  }
  // The counterpart to the loop: a real locale yields a country whose values come from its
  // formats. The assertion has to come before the optional is dereferenced.
  const std::optional<CountryInfo> german = countryFromLocale("de_DE.UTF-8", "%d.%m.%Y", "%T");
  ASSERT_TRUE(german.has_value());
  EXPECT_EQ(german->dateOrder, 1);
  EXPECT_EQ(german->dateSeparator, '.');
  EXPECT_FALSE(isNeutralLocale("Ca_ES"));  // only "C." begins the neutral family
}

}  // namespace
}  // namespace zem
