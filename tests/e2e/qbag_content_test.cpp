// Whole runs of the built program on Q bags whose contents are made to hurt: lines far longer
// than the memory a run may take, header texts that would steer the terminal or forge lines
// of the log, and an unsqueezed copy that cannot be removed before the squeeze. The G bags
// are packed by the stand-in packers; NMSQ.EXE is the build's, or a shell script standing in
// for it where a test needs an unsqueezed bag that no squeezer makes in reasonable time.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "support/memory_limit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using test::readWholeFile;

// This node is 250/7 (the tree's SCHEDULE.BBS); the G bag's name gives 34/12.
constexpr char kGBag[] = "G0000012.034";
constexpr char kOwnHeader[] = "250/007: VUVE 034/012";
const bagkit::Key kKey = {0x5A, 0xC3};

std::string message(const std::string& first, const std::vector<std::string>& head) {
  return bagkit::buildMessage({first, head, "From: Sysop", {"Hello.", ""}, "end"});
}

class QBagContentTest : public NodeEndToEnd {
 protected:
  fs::path work(const std::string& name) const { return fs::path(dir_.path()) / name; }

  // NMSQ.EXE as a shell script in a directory of its own, put before the build's programs.
  std::string fakeSqueezer(const std::string& script) const {
    const fs::path bin = work("fakebin");
    fs::create_directories(bin);
    writeFile((bin / "NMSQ.EXE").string(), "#!/bin/sh\n" + script);
    fs::permissions(bin / "NMSQ.EXE", fs::perms::owner_all);
    return bin.string() + ":" + binDirectory();
  }

  // zemtrack, under `prlimit --as` when a limit is given.
  test::ProcessOutcome run(const std::string& path, uint64_t addressSpace = 0,
                           const std::vector<std::string>& args = {}) {
    test::ProcessSpec spec;
    spec.program = binDirectory() + "/zemtrack";
    spec.args = args;
    if (addressSpace != 0) {
      spec.args.insert(spec.args.begin(), {"--as=" + std::to_string(addressSpace), spec.program});
      spec.program = "/usr/bin/prlimit";
    }
    spec.environment = environment(path);
    spec.workingDirectory = tree_.root().string();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    EXPECT_TRUE(outcome.exited) << outcome.err;
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    return outcome;
  }

  std::string log() const { return readWholeFile(tree_.logFile()); }
};

// ---------------------------------------------------------------------------------------
// Lines of any length in 32 MB.

// The unsqueezed bags are made by the stand-in for NMSQ.EXE as sparse files, so that lines of
// hundreds of megabytes cost neither time nor disk; what the run writes for the one bag with
// long lines that it passes on is held against the input with cmp.
TEST_F(QBagContentTest, LinesOfAnyLengthAreHandledIn32Megabytes) {
  if (!test::memoryLimitsApply()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  constexpr uint64_t kLong = 128u << 20;
  const std::string size = std::to_string(kLong);
  const std::string refs = work("refs").string();
  fs::create_directories(refs);
  // Q3.001 and Q4.001 begin with ordinary head lines.
  const std::string head =
      bagkit::encodeBagHeaderLine(kKey, kOwnHeader) + bagkit::encodeNumberLine(kKey, 300);
  writeFile(refs + "/head", head);
  // Q2.001: a header line of 128 MB (its text "250/001: Long header ", then zero bytes; key
  // 0, 0), the number line of 70, and a message whose second line is 128 MB long. The route
  // line goes in before the 11h line, at `insertAt`.
  const std::string headerStart = "250/001: Long header ";
  const uint64_t insertAt = headerStart.size() + kLong + 5 + 4 + 4 + 1 + kLong + 1;
  const std::string script =
      "refs='" + refs + "'\n" +
      "case \"$1 $2\" in\n"
      // One line of 256 MB without any CR: the whole bag.
      "  'U Q1.001') truncate -s 256M \"$3\" ;;\n"
      "  'U Q2.001')\n"
      "    printf '" +
      headerStart + "' > \"$3\"; truncate -s +" + size +
      " \"$3\"\n"
      "    printf '\\020\\040\\020\\040\\015\\020\\040F\\015ALL\\015x' >> \"$3\"\n"
      "    truncate -s +" +
      size +
      " \"$3\"\n"
      "    printf '\\015\\021AREA\\015text\\015\\023end\\015' >> \"$3\"\n"
      "    cp --sparse=always \"$3\" \"$refs/Q2.in\" ;;\n"
      // A route line of 128 MB: its first 4,096 bytes are 250/7's entries and spaces.
      "  'U Q3.001')\n"
      "    cat \"$refs/head\" > \"$3\"; printf 'ALL\\015 QRoute: 100/1m14 250/7%5000s' '' >> "
      "\"$3\"\n"
      "    truncate -s +" +
      size +
      " \"$3\"\n"
      "    printf ' 9/9\\015\\021AREA\\015\\023end\\015' >> \"$3\" ;;\n"
      // A last line of 128 MB without CR.
      "  'U Q4.001')\n"
      "    cat \"$refs/head\" > \"$3\"; printf 'ALL\\015y' >> \"$3\"; truncate -s +" +
      size +
      " \"$3\" ;;\n"
      "  S*)\n"
      "    if [ \"$(stat -c %s \"$2\")\" -gt 1000000 ]; then\n"
      "      stat -c %s \"$2\" > \"$refs/Q2.size\"\n"
      "      cmp -n " +
      std::to_string(insertAt) +
      " \"$refs/Q2.in\" \"$2\" && echo same > \"$refs/Q2.before\"\n"
      "      tail -c +" +
      std::to_string(insertAt + 1) +
      " \"$2\" | head -c 60 > \"$refs/Q2.route\"\n"
      "      printf 'squeezed Q2' > \"$3\"\n"
      "    else\n"
      "      cp \"$2\" \"$refs/Q3.out\"; printf 'squeezed Q3' > \"$3\"\n"
      "    fi ;;\n"
      "  *) exit 1 ;;\n"
      "esac\n";
  const std::string path = fakeSqueezer(script);
  tools_.packGBag(PackerKind::Zip, tree_.mailout() / kGBag,
                  {{"Q1.001", "q1"}, {"Q2.001", "q2"}, {"Q3.001", "q3"}, {"Q4.001", "q4"}});

  const test::ProcessOutcome outcome = run(path, 32u << 20);

  const std::regex shown(
      "G0000012\\.034\n"
      "   Q1\\.001 - Bad bag!\n"
      "   Q2\\.001 - 250/001: Long header  - Started QRoute\n"
      "      QRoute: \\*/\\* 250/7[a-z]+[0-9]+ 34/12\n"
      "         Message no: 70\n"
      "   Q3\\.001 - 250/007: VUVE 034/012 - Updated QRoute\n"
      "      QRoute: 100/1m14 250/7[a-z]+[0-9]+ 34/12\n"
      "         Message no: 300\n"
      "   Q4\\.001 - 250/007: VUVE 034/012 - Bad bag: its last line, which has no CR, would "
      "be lost\n"
      "[^]*");
  EXPECT_TRUE(std::regex_match(outcome.out, shown)) << outcome.out;

  // Q2.001: copied whole, with the new route line in its place.
  const std::string bodyStart =
      "\x11"
      "AREA\rtext\r\x13"
      "end\r";
  const std::string route = readWholeFile(refs + "/Q2.route");
  EXPECT_TRUE(
      std::regex_match(route, std::regex(" QRoute: \\*/\\* 250/7[a-z]+[0-9]+ 34/12\r" + bodyStart)))
      << route;
  EXPECT_EQ(readWholeFile(refs + "/Q2.before"), "same\n");
  EXPECT_EQ(std::stoull(readWholeFile(refs + "/Q2.size")),
            fs::file_size(refs + "/Q2.in") + route.size() - bodyStart.size());
  // Q3.001: the route line dropped whole, the new one made from the kept entries.
  const std::string rewritten = readWholeFile(refs + "/Q3.out");
  EXPECT_EQ(rewritten.substr(0, head.size()), head);
  EXPECT_TRUE(std::regex_match(rewritten.substr(std::min(head.size(), rewritten.size())),
                               std::regex("ALL\r QRoute: 100/1m14 250/7[a-z]+[0-9]+ 34/12\r"
                                          "\x11"
                                          "AREA\r\x13"
                                          "end\r")))
      << rewritten;

  const std::vector<Member> after = tools_.unpackGBag(tree_.mailout() / kGBag);
  EXPECT_EQ(after, (std::vector<Member>{{"Q1.001", "q1"},
                                        {"Q2.001", "squeezed Q2"},
                                        {"Q3.001", "squeezed Q3"},
                                        {"Q4.001", "q4"}}));
}

// ---------------------------------------------------------------------------------------
// Header texts shown safely.

TEST_F(QBagContentTest, HeaderTextsCanNeitherSteerTheTerminalNorForgeLinesOfTheLog) {
  const std::string forged = std::string(19, ' ') + "ZEMTRACK V1.61 run on 01-01-80 at 0:00";
  const std::string hostile =
      "250/001: \x1B[2J\x1B]0;owned\x07 \r\n" + forged + "\r\n" + std::string(10000, 'H');
  const std::string shownStart = "250/001: ?[2J?]0;owned? ??" + forged + "??";
  const std::string shown = shownStart + std::string(252 - shownStart.size(), 'H');
  // The second bag's first message shows no route: its header line is still open when the
  // bag turns out to be bad.
  const std::string noRoute =
      bagkit::buildBag(kKey, kOwnHeader, 9, {bagkit::joinLines({"ALL", "no body line", "\x13"})});
  tools_.packGBag(
      PackerKind::Zip, tree_.mailout() / kGBag,
      {{"Q1.001", tools_.squeeze(bagkit::buildBag(kKey, hostile, 1, {message("ALL", {})}))},
       {"Q2.001", tools_.squeeze(noRoute + "\x1A" + noRoute)}});

  const test::ProcessOutcome outcome = run(binDirectory());

  EXPECT_TRUE(std::regex_search(
      outcome.out,
      std::regex("\n   Q1\\.001 - " + std::regex_replace(shown, std::regex("[?\\[\\]/.]"), "\\$&") +
                 " - Started QRoute\n      QRoute: \\*/\\* 250/7[a-z]+[0-9]+ 34/12\n")))
      << outcome.out;
  EXPECT_NE(outcome.out.find("   Q2.001 - 250/007: VUVE 034/012         Message no: 9\n"
                             " - Bad bag: text behind its Ctrl-Z would be lost\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.out.find('\x1B'), std::string::npos);

  const std::string text = log();
  EXPECT_EQ(text.find('\x1B'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  // One run, one header line; the forged one stands inside the bag's line.
  size_t headers = 0;
  for (size_t at = text.find("\r\n" + std::string(19, ' ') + "ZEMTRACK"); at != std::string::npos;
       at = text.find("\r\n" + std::string(19, ' ') + "ZEMTRACK", at + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 0u);
  EXPECT_EQ(text.rfind(std::string(19, ' ') + "ZEMTRACK V1.61 run on", 0), 0u);
  EXPECT_NE(text.find("\r\n   Q1.001 - " + shown + " - Started QRoute\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n   Q2.001 - 250/007: VUVE 034/012 - Bad bag: text behind its Ctrl-Z "
                      "would be lost\r\n"),
            std::string::npos)
      << text;
}

// ---------------------------------------------------------------------------------------
// The unsqueezed copy that cannot be removed before the squeeze.

// While ZEMIN.TMP is immutable it cannot be removed; the stand-in's squeeze makes it
// removable again and reports success without writing anything, as a squeezer that found
// its output taken might. The bag must stay as it was, and the run say why.
TEST_F(QBagContentTest, AnUnsqueezedCopyThatCannotBeRemovedStopsTheCycle) {
  const fs::path probe = work("probe");
  writeFile(probe.string(), "x");
  if (std::system(("chattr +i '" + probe.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not allowed here";
  }
  ASSERT_EQ(std::system(("chattr -i '" + probe.string() + "'").c_str()), 0);
  const std::string bag =
      tools_.squeeze(bagkit::buildBag(kKey, kOwnHeader, 5, {message("ALL", {})}));
  tools_.packGBag(PackerKind::Zip, tree_.mailout() / kGBag, {{"Q1.001", bag}});
  const std::string path = fakeSqueezer(
      "case \"$1\" in\n"
      "  U) '" +
      binDirectory() +
      "/NMSQ.EXE' U \"$2\" \"$3\" && chattr +i \"$3\" ;;\n"
      "  S) chattr -i \"$3\" 2>/dev/null; exit 0 ;;\n"
      "esac\n");

  const test::ProcessOutcome outcome = run(path);
  // Whatever the run could not remove is made removable again for the checks and the cleanup
  // (a link or a file system without the attribute fails; its status does not matter).
  const int cleared = std::system(
      ("find '" + tree_.root().string() + "' -exec chattr -i {} + 2>/dev/null").c_str());
  static_cast<void>(cleared);

  EXPECT_NE(outcome.out.find("   Q1.001 - 250/007: VUVE 034/012 - Started QRoute\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("\nError removing \"ZEMIN.TMP\": access denied\n"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(tools_.unpackGBag(tree_.mailout() / kGBag), (std::vector<Member>{{"Q1.001", bag}}));
}

// ---------------------------------------------------------------------------------------
// ZEMOUT.TMP made new.

// Another program puts a link named ZEMOUT.TMP into "$" while the bag is unsqueezed: the
// rewrite goes into a new file of the program's own, not through the link out of the node.
TEST_F(QBagContentTest, ALinkPutAtTheRewritesNameIsNotWrittenThrough) {
  const fs::path decoy = work("decoy");
  writeFile(decoy.string(), "outside the node");
  const std::string plain = bagkit::buildBag(kKey, kOwnHeader, 5, {message("ALL", {})});
  tools_.packGBag(PackerKind::Zip, tree_.mailout() / kGBag, {{"Q1.001", tools_.squeeze(plain)}});
  const std::string path = fakeSqueezer("'" + binDirectory() +
                                        "/NMSQ.EXE' \"$@\" || exit\n"
                                        "if [ \"$1\" = U ]; then ln -s '" +
                                        decoy.string() + "' ZEMOUT.TMP; fi\n");

  const test::ProcessOutcome outcome = run(path);

  EXPECT_EQ(readWholeFile(decoy), "outside the node");
  const std::vector<Member> after = tools_.unpackGBag(tree_.mailout() / kGBag);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(std::regex_search(tools_.unsqueeze(after[0].bytes),
                                std::regex("\rALL\r QRoute: 250/7[a-z]+[0-9]+ 34/12\r")))
      << outcome.out;
}

}  // namespace
}  // namespace zem::e2e
