// Handling one changed G bag: a ZIP or ARC archive of further bags. The bag is unpacked by an
// external unpacker into the scratch directory "$" beside it, "$" is walked one level deeper
// (so its Q bags are rewritten and inner G bags handled in turn), and the bag is packed again
// from "$" by the external packer, which moves the files back in; "$" is then removed.
//
// Calling sequence: scanBags calls processGBag for a changed bag whose name begins with "G",
// after showing the bag's name without a line end; processGBag ends that line. A bag of the
// outbound directory itself (level 0) first sets walk.gbagAddress from its name. On return
// the current directory is the one that was current on entry.
//
// Errors: every failure is shown at the indentation of the bag's contents ("Error executing
// <program>" for a program that cannot be started, "Error <doing> "<file>": <reason>" for
// the rest), and the bag is counted all the same (except one that cannot be opened, whose
// kind is unknown). The result is BagHandling::Complete only when the bag could be read,
// "$" made and emptied, the unpacker ended with status 0 and wrote what the archive holds,
// every bag inside was finished, the packer took every file of "$" into the bag and "$" was
// removed.
//
// Nothing that a program says is taken on trust (walk/scratch.h): what the unpacker wrote
// is held against the archive's directory, read before the unpacking (a member missing, of
// another size, or a file the archive does not hold means the unpacking failed), and at the
// packing every file of "$" must be as it came out or as its handling left it. The bag
// itself must still be the file that was unpacked (the same file, size and times) when the
// unpacking has ended and again just before the packing: the node's mailer may send it
// meanwhile (empty it, remove it, rename it away) or write into it, and a bag packed from
// "$" then would send its mail again. Such a bag is left as the other program left it,
// "Not packing "<bag>": another program changed or removed it meanwhile" is shown and the
// copies in "$" are dropped.
//
// BagHandling::Abandoned: the bag is left as it was (or as another program left it) and
// nothing done inside it counts (the records of its contents keep what they held); "$" is
// cleared and removed. So end a bag that cannot be opened, a "$" that cannot be made or
// emptied (before anything is unpacked), a failed or untrue unpacking, a "$" not fit to be
// packed, and a bag another program changed. An interrupt (HostSystem::pendingInterrupt) that
// has come by the end of the inner walk abandons the bag unless every bag inside it was
// finished, in which case it is packed: no bag is left half done.
//
// Before anything is unpacked, the bag's archive directory is held against walk.limits
// (walk/limits.h), and once the G bag of the outbound directory is unpacked every bag inside
// it is counted, at every level, before any of them is handled. A bag past a limit ends as
// BagHandling::Refused: "Not unpacking "<that outer bag>": <the limit>" is shown, and the
// outer bag is given up whole. A bag two of whose members would be unpacked onto one DOS
// name (names that differ only in letter case, or one name twice) would lose one of them:
// it is not unpacked but shown ("Not unpacking "<bag>": "q1.001" and "Q1.001" differ only
// in case") and ends as BagHandling::Complete, as it is, so that it is not tried again until
// it changes; inside another bag it is packed back into it unchanged. A directory that
// cannot be read or does not hold together is shown ("Error reading "<bag>": <what>") and
// the bag abandoned.
//
// Another program may also add to the bag while the packer works. Right after the packer
// its entry is taken, the archive's directory read and the entry taken again;
// GBagResult::packedStamp holds the entry's stamp only when the directory lists no member but those
// the bag held before the unpacking and the files of "$", each of the size it had, and the
// entry stayed the same. Otherwise the bag is not what this run left: it ends as
// BagHandling::Unfinished, so that its record does not match it and the next run handles
// what was added.
//
// BagHandling::Unfinished: something failed once the unpacking was done; a temporary file
// of the rewrite cycle that stays in "$" stops the handling before the packing, so that the
// bag never carries one, and a packer that did not take the files in has them dropped with
// "$". Emptying "$" removes everything in it, subdirectories and files of any name: an
// interrupted run or packer may have left anything there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bagdb/bagdb.h"
#include "platform/platform.h"
#include "walk/gbag_kind.h"
#include "walk/scan.h"

namespace zem {

struct GBagResult {
  BagHandling handling = BagHandling::Unfinished;
  // The stamp of the bag's directory entry right after the packer took the files of "$" in;
  // absent when the bag was not packed again or cannot be found.
  std::optional<EntryStamp> packedStamp;
};

// `record` may be null (a bag whose record could not be made); when present its packerKind
// is set to the kind found. The entries that the bags inside took (walk.pending) are
// kept only when the packer took them into the bag.
GBagResult processGBag(WalkContext& walk, uint16_t level, const std::string& bagName,
                       BagRecord* record);

}  // namespace zem
