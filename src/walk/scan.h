// The walk of the outbound mail directory: at each level it lists the bags present, tells
// with the bag database whether each has changed since the last run, shows one progress line
// for each, hands a changed G bag to processGBag (gbag.h) and a changed Q bag to processQBag,
// and then stores the bag's new directory entry in its record.
//
// Calling sequence: the run calls scanBags(walk, 0, "") with \MAILOUT current; processGBag
// calls it again with level + 1 and the G bag's name while the bag's scratch directory "$"
// is current. Level 0 lists G bags ("G0*.*") only; deeper levels list G bags, then Q bags
// ("Q*.*"). The whole listing is taken before the first bag is handled. On return the
// current directory is the one that was current on entry.
//
// Records: a bag handled to its end takes the directory entry that its handling left. In the
// outbound directory that happens at once; inside a G bag only once that G bag has been
// packed again (until then the rewritten bag lies in "$" only, and a G bag left as it was
// must find the records of its contents as they were). A record made in this run meanwhile
// holds a zero date, time and size, so that the next run handles the bag again should the
// G bag not be packed.
//
// Interrupts: before each bag the walk asks the platform for a pending interrupt; once there
// is one it handles no further bag at any level, and the bags it did not reach keep their
// records (and those of what is packed inside them) as they were. processGBag finishes or
// abandons the G bag in hand, so that no bag is left half done.
//
// Errors: nothing stops the walk and nothing is reported here but a listing that fails. Each
// bag is the bag in hand of walk.alerts (a BagInHand) while it is handled, so that what goes
// wrong inside it is said of it. A bag whose handling was left
// unfinished (processGBag and processQBag say when), or one packed inside it, comes back as
// BagHandling::Unfinished, and its record is left so that the next run handles it again: a
// record made in this run gets a zero date, time and size, an older record keeps the entry
// of the earlier run. A G bag abandoned (BagHandling::Abandoned) is left exactly as it was:
// its record is left the same way, and the records of everything packed inside it are kept
// as they were. A level whose directory search fails other than by finding nothing is said
// ("Error searching "$": too many open files") and handles nothing: inside a G bag, the G
// bag is abandoned; in the outbound directory, every record is kept as it was (as for the
// bags an interrupted run did not reach) and the result is Abandoned, for the run to end
// with its status for an early end. A G bag refused (BagHandling::Refused,
// past a limit somewhere inside) ends the walk of every level inside the G bag of the
// outbound directory that holds it; that one is left as it was, its record takes the entry
// of the listing, and the records of everything inside it are kept as for Abandoned.
//
// Route history (walk.history, null when off): the route lines of a Q bag whose rewrite took
// its place go with its pending entry, and are recorded, one transaction for each G bag of
// the outbound directory, exactly when the records take those entries: so a bag handled
// again next run, because its G bag was not packed, is recorded then and only then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bagdb/bagdb.h"
#include "common/net_address.h"
#include "common/route_record.h"
#include "common/run_context.h"
#include "history/route_history.h"
#include "output/alerts.h"
#include "output/emit.h"
#include "platform/platform.h"
#include "platform/program_runner.h"
#include "walk/limits.h"
#include "walk/pending.h"

namespace zem {

class ScratchLedger;

// What every level of the walk shares for one run: the run's context (whose progress it fills
// at level 0) and the walk's own.
struct WalkContext {
  const RunContext& run;
  BagDatabase& database;
  // The address in the name of the top-level G bag being handled; set by processGBag,
  // stamped into the route lines of the Q bags inside it.
  NetAddress gbagAddress = 0;
  // The entries of the bags handled inside the G bags in hand (walk/pending.h).
  PendingEntries pending{};
  GBagLimits limits{};
  GBagBudget budget{"", limits.maxBags, limits.maxUnpackedBytes};
  // What the "$" being walked may be packed back with: a bag handled there to its end
  // leaves its new state in it. Null in the outbound directory.
  ScratchLedger* scratch = nullptr;
  history::RouteHistory* history = nullptr;  // the route history; null when it is off
};

enum class BagHandling : uint8_t {
  Complete,    // done for good: the next run has nothing to do for it unless it changes
  Unfinished,  // a failure left work undone: the bag is to be handled again next run
  // Given up: the G bag is exactly as it was before its handling, nothing of this run's work
  // on it remains, and "$" is gone; the bag is to be handled again next run.
  Abandoned,
  // Past a limit: the G bag of the outbound directory that holds it is left exactly as it
  // was, as for Abandoned, and every walk inside it stops; its record takes its entry as it
  // is, so that it is not tried again until it changes.
  Refused,
};
// scanBags gives Abandoned for a level whose directory search failed: it handled nothing.

// Appends the files that a directory search for `pattern` finds to the end of `list`, in the
// order of the search. Nothing is appended when nothing matches or the search fails; false
// only for a search that failed.
bool collectFoundBags(FileSystem& files, std::string_view pattern, std::vector<DirEntry>& list);

BagHandling scanBags(WalkContext& walk, uint16_t level, std::string_view parentName);

}  // namespace zem
