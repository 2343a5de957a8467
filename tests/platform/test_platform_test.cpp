/*
 * Tests a platform double that keeps console text in strings, lets a test pin the time, country
 * data and environment, and hands the rest to the platform it wraps. The fixture puts one double
 * on top of another over the POSIX platform, so the inner one shows what the outer passes on. A
 * pinned value hides the host's until it is changed or unpinned, so the tests look at the host's
 * answer first and pin afterwards. Program search and fault injection are tried through the same
 * object.
 */
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

class TestPlatformTest : public ::testing::Test {
 protected:
  TempDir root;
  PosixPlatform posix{root.path()};
  TestPlatform inner{posix};  // stands in for the console, to see what is forwarded
  // The cast makes this a layer over inner; without it, an argument of the class's own type would
  // be taken as a request for a copy.
  TestPlatform platform{static_cast<Platform&>(inner)};
};

TEST_F(TestPlatformTest, CapturesTheConsoleAndKeepsSilencedTextApart) {
  platform.writeStdout("G0000012.034");
  platform.writeStderr("banner\n");
  platform.writeStdout("\n");
  platform.prepareStdoutRedirection();
  platform.silenceStdout();
  EXPECT_TRUE(platform.stdoutSilenced());
  platform.writeStdout("while a packer runs");
  platform.restoreStdout();
  EXPECT_FALSE(platform.stdoutSilenced());
  platform.writeStdout("after\n");
  platform.flushStdout();

  // What was written between silenceStdout() and restoreStdout() is left out here and found in
  // silencedText(), so the text before and after joins up.
  EXPECT_EQ(platform.stdoutText(), "G0000012.034\nafter\n");
  EXPECT_EQ(platform.stderrText(), "banner\n");
  EXPECT_EQ(platform.silencedText(), "while a packer runs");
  EXPECT_EQ(platform.prepareCount(), 1);
  EXPECT_EQ(platform.silenceCount(), 1);
  EXPECT_EQ(platform.restoreCount(), 1);
  // Console text stays here; the switches of handle 1 go on to the real platform.
  EXPECT_EQ(inner.stdoutText(), "");
  EXPECT_EQ(inner.stderrText(), "");
  EXPECT_EQ(inner.prepareCount(), 1);
  EXPECT_EQ(inner.silenceCount(), 1);
  EXPECT_EQ(inner.restoreCount(), 1);

  platform.clearOutput();
  EXPECT_EQ(platform.stdoutText(), "");
  EXPECT_EQ(platform.stderrText(), "");
  EXPECT_EQ(platform.silencedText(), "");
}

TEST_F(TestPlatformTest, PinsTheClockAndCountry) {
  const int64_t realNow = platform.currentTime();
  EXPECT_GT(realNow, 1700000000);
  platform.setCurrentTime(882695131);
  EXPECT_EQ(platform.currentTime(), 882695131);

  // Not pinned yet, so this is the real conversion. The moment lies some ten days before the end
  // of 1997, so the year holds in any time zone.
  const LocalTime real = platform.localTime(882695131);
  EXPECT_EQ(real.year, 1997);
  platform.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
  // A fixed local time ignores the seconds it is asked for.
  EXPECT_EQ(platform.localTime(0).hour, 9);
  EXPECT_EQ(platform.localTime(123).minute, 5);
  // Replaces the fixed time set above: 7200 seconds give hour 2, and 13 times 3600 give hour 13.
  platform.setLocalTimeFunction([](int64_t seconds) {
    LocalTime t;
    t.hour = static_cast<int>(seconds / 3600);
    return t;
  });
  EXPECT_EQ(platform.localTime(7200).hour, 2);
  EXPECT_EQ(platform.localTime(3600 * 13).hour, 13);

  const std::optional<CountryInfo> host = posix.countryInfo();
  // The host may have no country data, so only its presence is compared.
  EXPECT_EQ(platform.countryInfo().has_value(), host.has_value());
  platform.setCountryInfo({0, '/', '.', 0});
  ASSERT_TRUE(platform.countryInfo().has_value());
  EXPECT_EQ(platform.countryInfo()->dateOrder, 0);
  EXPECT_EQ(platform.countryInfo()->dateSeparator, '/');
  EXPECT_EQ(platform.countryInfo()->timeSeparator, '.');
  EXPECT_EQ(platform.countryInfo()->clockFormat, 0);
  platform.setNoCountryInfo();
  EXPECT_FALSE(platform.countryInfo().has_value());
}

TEST_F(TestPlatformTest, PinsEnvironmentVariables) {
  const std::optional<std::string> home = posix.environment("HOME");
  EXPECT_EQ(platform.environment("HOME"), home);
  platform.setEnvironment("GTPATH", "C:\\GT");
  EXPECT_EQ(platform.environment("GTPATH"), "C:\\GT");
  // Names are told apart by case.
  EXPECT_FALSE(platform.environment("gtpath").has_value());
  platform.setEnvironment("HOME", "elsewhere");
  EXPECT_EQ(platform.environment("HOME"), "elsewhere");
  // Unsetting is a pin as well: the variable counts as absent even though the host may have it.
  // Only unpinning brings the host's value back.
  platform.unsetEnvironment("HOME");
  EXPECT_FALSE(platform.environment("HOME").has_value());
  platform.unpinEnvironment("HOME");
  EXPECT_EQ(platform.environment("HOME"), home);
}

TEST_F(TestPlatformTest, APinnedPathIsWhereProgramsAreFound) {
  fs::create_directories(root.file("tools"));
  fs::create_directories(root.file("empty"));
  fs::copy_file(ZEM_PLATFORM_PROBE, root.file("tools/nmsq"));
  // Keeps the probe out of the current directory, so that it can be found by way of the pinned
  // PATH alone.
  ScopedCurrentDirectory inEmpty(root.file("empty"));
  platform.setEnvironment("PATH", root.file("tools"));
  EXPECT_TRUE(platform.programs().runProgram("NMSQ.EXE", {"exit", "0"}).succeeded());
  platform.unsetEnvironment("PATH");
  EXPECT_FALSE(platform.programs().runProgram("NMSQ.EXE", {"exit", "0"}).started);
  // An explicit search path in the options wins over the pin.
  ProgramOptions options;
  options.searchPath = root.file("tools");
  EXPECT_TRUE(platform.programs().runProgramWith("NMSQ.EXE", {"exit", "0"}, options).succeeded());
}

TEST_F(TestPlatformTest, FaultsWorkThroughIt) {
  platform.failAt(FaultOp::Create, 1);
  EXPECT_EQ(platform.open("X", OpenMode::CreateTruncate, ShareMode::DenyWrite), nullptr);
  EXPECT_EQ(platform.count(FaultOp::Create), 1u);
  EXPECT_FALSE(fs::exists(root.file("X")));
}

}  // namespace
}  // namespace zem
