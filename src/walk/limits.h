// The most that one G bag of the outbound directory may hold, and how a G bag is held
// against it before anything of it is unpacked. A G bag is an archive from another node and
// may be built to cost: nested deep, holding many bags or promising little and unpacking
// much. Each limit counts over the G bag of the outbound directory and every G bag packed in
// it, at every level, by the archives' own directories (archive/archive_directory.h).
//
// Calling sequence, in processGBag: checkContents before a bag is unpacked (its own
// directory against what is left of walk.budget); once the G bag of the outbound directory
// is unpacked, surveyInnerBags before any bag inside it is handled, so that a bag whose
// contents go past a limit deep inside is refused at once, not after thousands of its Q
// bags were rewritten; after each unpacking, unpackedWithinLimits for what the unpacker
// really wrote.
//
// Errors: a bag past a limit is said once, "Not unpacking "<the outer bag>": <the limit>",
// at the indentation of the bag's contents; the caller leaves the outer bag as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "common/packer_kind.h"

namespace zem {

struct WalkContext;

struct GBagLimits {
  uint16_t maxNesting = 8;                        // G bags, one inside the other, the outer one too
  uint32_t maxBags = 20000;                       // members of all of them together
  uint64_t maxUnpackedBytes = uint64_t{2} << 30;  // their unpacked sizes together: 2 GiB
};

// Which of the limits a G bag went past.
enum class GBagLimit : uint8_t { Nesting, Bags, UnpackedBytes };

// The limit as the walk and the route map say it: "G bags nested more than 8 deep", "more
// than 20000 bags inside", "more than 2048 MB unpacked".
std::string describeGBagLimit(const GBagLimits& limits, GBagLimit limit);

// What is left of the limits for the G bag of the outbound directory in hand.
struct GBagBudget {
  std::string outerBag;  // its name
  uint64_t bagsLeft = 0;
  uint64_t bytesLeft = 0;
};

// How the directory of one bag holds against a budget.
enum class Held { Within, PastBags, PastBytes, NotRead };

// Reads the directory of the bag at `path` (no more members than the budget has left) into
// `directory`; within the budget, takes its members and their unpacked sizes (`bytes`) from
// it. Past either limit, or unread (`directory.problem` says why), the budget is as it was.
Held holdAgainst(FileSystem& files, const std::string& path, PackerKind kind, GBagBudget& budget,
                 ArchiveDirectory& directory, uint64_t& bytes);

enum class Contents {
  WithinLimits,  // to be unpacked; the budget holds what it takes
  Refused,       // past a limit: the G bag of the outbound directory is given up
  LeftAsItIs,    // this bag cannot be unpacked whole on DOS: it stays as it is, for good
  Unreadable,    // its directory cannot be read now: left for the next run
};

// Holds the directory of the bag `bagName` (at `level`, of `kind`) against walk.budget and
// takes what it holds from it. Within the limits, `members` receives the directory and
// `declaredBytes` the unpacked sizes it gives.
Contents checkContents(WalkContext& walk, uint16_t level, const std::string& bagName,
                       PackerKind kind, std::vector<ArchiveMember>& members,
                       uint64_t& declaredBytes);

// A directory may promise less than its archive holds, and unpackers trust the data: what
// did come out (`unpackedBytes`) is held against the limit too. False, said, when it goes
// past what the outer bag has left.
bool unpackedWithinLimits(WalkContext& walk, uint16_t level, uint64_t declaredBytes,
                          uint64_t unpackedBytes);

enum class Survey { WithinLimits, Refused, Interrupted };

// Counts every bag inside the G bag of the outbound directory, at every level, with "$"
// holding what its unpacking put there: the G bags in "$" are read by their directories,
// and those that hold G bags have just their G bags unpacked (into a directory of the
// survey's own inside "$", removed again) to be read in turn. Works on a copy of
// walk.budget: the walk counts the same bags again as it unpacks them. A bag that cannot be
// read or unpacked here is passed over; the walk meets it and says why.
Survey surveyInnerBags(WalkContext& walk);

// The first two members that would land on the same DOS name when unpacked: names the
// unpacker takes that differ only in letter case, or are the same. Empty when there are
// none.
std::string sameDosName(const std::vector<ArchiveMember>& members);

}  // namespace zem
