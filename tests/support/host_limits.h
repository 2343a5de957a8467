// Running a piece of a test on a host that has run short, for real: in a forked child whose
// limits the test chooses, so that the host itself refuses (EMFILE, EAGAIN, ENOMEM) and the
// test sees what the code makes of that refusal. The job builds everything it uses that
// holds descriptors (a PosixPlatform, a runner) inside the child, and says what it saw as a
// text, which the test then compares.
//
//   const std::optional<std::string> seen = test::textWithDescriptorsLeft(0, [&] {
//     PosixPlatform platform(dir.path());
//     std::vector<DirEntry> found;
//     platform.findFiles("\\*.*", found);
//     return std::string(describeIoError(platform.lastError()));
//   });
//   EXPECT_EQ(seen, "too many open files");
//
// Each returns nullopt, and the test then fails on the comparison, when the child could not
// be made or did not end by returning its text (a crash, an exception).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zem::test {

// In the child every descriptor but the three standard ones is closed and the soft limit
// leaves exactly `spare` more to open.
std::optional<std::string> textWithDescriptorsLeft(int spare,
                                                   const std::function<std::string()>& job);

// In the child, which runs as the user "nobody" when the test runs as root (whom no process
// limit holds), no new process can be made.
std::optional<std::string> textWithNoProcessesLeft(const std::function<std::string()>& job);

}  // namespace zem::test
