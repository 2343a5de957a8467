#include "walk/scan.h"

#include <optional>
#include <utility>

#include "common/text.h"
#include "output/format.h"
#include "qbag/cycle.h"
#include "walk/gbag.h"
#include "walk/scratch.h"

namespace zem {

namespace {

// What the walk knows of a bag it lists, before handling it.
struct MetBag {
  BagRecord* record = nullptr;  // null when no record could be made
  bool recordMadeNow = false;
  bool changed = true;
};

// What the handling of a changed bag left.
struct HandledBag {
  BagHandling handling = BagHandling::Complete;
  std::optional<EntryStamp> left;  // the bag's stamp as its handling left it; none if unknown
  QBagRoutes routes;               // the route lines its rewrite wrote
};

void raiseByRecordedKind(RunStatistics& statistics, PackerKind kind) {
  if (kind == PackerKind::Zip) increment(statistics.zipGBags);
  if (kind == PackerKind::Arc) increment(statistics.arcGBags);
}

// A record for a bag met for the first time: the listing's entry, no kind yet. Null when the
// names do not fit a record, which the directory search never gives.
BagRecord* insertFoundBag(BagDatabase& database, const DirEntry& entry,
                          std::string_view parentName) {
  BagRecord fresh{};
  fresh.stamp() = entry.stamp();
  if (!assignBagName(fresh.name, entry.name) || !assignBagName(fresh.parentName, parentName)) {
    return nullptr;
  }
  BagRecord* record = database.insertBag(fresh);
  if (record != nullptr) record->seen = 1;
  return record;
}

// The change test: a bag with a record is changed when its stamp is not the record's; one
// without is new.
MetBag meetBag(BagDatabase& database, const DirEntry& entry, std::string_view parentName) {
  MetBag met;
  met.record = database.findBag(entry.name, parentName);
  if (met.record != nullptr) {
    met.changed = met.record->stamp() != entry.stamp();
  } else {
    met.record = insertFoundBag(database, entry, parentName);
    met.recordMadeNow = met.record != nullptr;
  }
  return met;
}

// An interrupted run skips the bags it has not reached; their records, and those of
// everything packed inside them, stay as they were instead of falling out at the save.
void keepRecordsOfTheRest(BagDatabase& database, const std::vector<DirEntry>& list, size_t from,
                          std::string_view parentName) {
  for (size_t at = from; at < list.size(); ++at) {
    if (BagRecord* record = database.findBag(list[at].name, parentName)) {
      database.markSubtreeSeen(*record);
    }
  }
}

// A level that cannot be listed handles nothing, and every record it might have met stays:
// the bags it could not see are as their records say.
BagHandling listingFailed(WalkContext& walk, uint16_t level, IoError why) {
  walk.run.alerts.error(indentation(level),
                        formatText("Error searching \"%s\": %s", level == 0 ? "\\MAILOUT" : "$",
                                   describeIoError(why)));
  if (level == 0) walk.database.markAllSeen();
  return BagHandling::Abandoned;
}

HandledBag handleGBag(WalkContext& walk, uint16_t level, const std::string& name,
                      BagRecord* record) {
  const GBagResult gbag = processGBag(walk, level, name, record);
  // What a reader of the console or the log sees between G bags is all of the last one.
  walk.run.output.flush();
  HandledBag handled{gbag.handling, gbag.packedStamp, {}};
  // Packed again, it may go back into the bag around it as it is now.
  if (handled.left && walk.scratch != nullptr) {
    walk.scratch->takeHandled(walk.run.platform, name, handled.left);
  }
  // In the outbound directory a G bag that was packed again holds what was done inside.
  if (level == 0) walk.pending.apply(walk.history, name, walk.gbagAddress);
  return handled;
}

HandledBag handleQBag(WalkContext& walk, uint16_t level, const std::string& name) {
  HandledBag handled;
  handled.routes.qbagName = name;
  const bool staged = walk.history != nullptr && walk.history->on();
  const QBagCycleContext cycle{walk.run, walk.gbagAddress, staged ? &handled.routes : nullptr};
  if (!processQBag(cycle, name, static_cast<uint16_t>(level + 1))) {
    handled.handling = BagHandling::Unfinished;
    return handled;
  }
  handled.left = stampOf(walk.run.platform, name);
  if (walk.scratch != nullptr) walk.scratch->takeHandled(walk.run.platform, name, handled.left);
  return handled;
}

// What the record of a handled bag takes. A record made in this run must not match a bag
// whose handling did not finish for good, or the next run would skip it: it keeps a zero
// stamp then.
void settleRecord(WalkContext& walk, uint16_t level, const DirEntry& entry, const MetBag& met,
                  HandledBag& handled) {
  BagRecord* const record = met.record;
  const bool finished = handled.handling == BagHandling::Complete;
  if (met.recordMadeNow && (!finished || level > 0)) record->stamp() = EntryStamp{};
  if (record == nullptr) return;
  switch (handled.handling) {
    case BagHandling::Refused:
      // Inside, the whole G bag of the outbound directory is given up. There, the bag is
      // tried again only once it changes, and what it holds keeps its records.
      if (level > 0) return;
      record->stamp() = entry.stamp();
      walk.database.markSubtreeSeen(*record);
      return;
    case BagHandling::Abandoned:
      // What is packed inside a bag left as it was is still as its records say.
      walk.database.markSubtreeSeen(*record);
      return;
    case BagHandling::Unfinished:
      return;
    case BagHandling::Complete:
      break;
  }
  if (!handled.left) return;
  // Inside a G bag the new stamp holds only once the G bag has been packed again.
  if (level == 0) {
    record->stamp() = *handled.left;
  } else {
    walk.pending.add(*record, *handled.left, std::move(handled.routes));
  }
}

// One bag of a listing: its line, the change test, its handling, and what its record takes.
BagHandling walkBag(WalkContext& walk, uint16_t level, std::string_view parentName,
                    const DirEntry& entry) {
  const MetBag met = meetBag(walk.database, entry, parentName);
  walk.run.output.emitLine(formatText("%*s%s", indentForLevel(level), "", entry.name.c_str()));
  if (!met.changed) {
    walk.run.output.emitLine(" - No change since last run\n");
    // What is packed inside an unchanged G bag is not listed, yet must survive the save.
    walk.database.markSubtreeSeen(*met.record);
    raiseByRecordedKind(walk.run.statistics, met.record->packerKind);
    return BagHandling::Complete;
  }
  HandledBag handled = entry.name[0] == 'G' ? handleGBag(walk, level, entry.name, met.record)
                                            : handleQBag(walk, level, entry.name);
  settleRecord(walk, level, entry, met, handled);
  return handled.handling;
}

}  // namespace

bool collectFoundBags(FileSystem& files, std::string_view pattern, std::vector<DirEntry>& list) {
  std::vector<DirEntry> found;
  if (!files.findFiles(pattern, found)) return files.lastError() == IoError::NotFound;
  list.reserve(list.size() + found.size());
  for (DirEntry& entry : found) list.push_back(std::move(entry));
  return true;
}

BagHandling scanBags(WalkContext& walk, uint16_t level, std::string_view parentName) {
  // The whole listing comes first: what handling a bag does to this directory (the
  // temporary files, the rewritten bags, "$") must not change what is walked.
  std::vector<DirEntry> list;
  if (!collectFoundBags(walk.run.platform, "G0*.*", list) ||
      (level > 0 && !collectFoundBags(walk.run.platform, "Q*.*", list))) {
    return listingFailed(walk, level, walk.run.platform.lastError());
  }

  WalkProgress* const progress = level == 0 ? &walk.run.progress : nullptr;
  if (progress != nullptr) {
    progress->started = true;
    progress->gbagsListed = static_cast<uint32_t>(list.size());
  }
  BagHandling result = BagHandling::Complete;
  for (size_t at = 0; at < list.size(); ++at) {
    if (walk.run.platform.pendingInterrupt() != 0) {
      keepRecordsOfTheRest(walk.database, list, at, parentName);
      return BagHandling::Unfinished;
    }
    const BagInHand inHand(walk.run.alerts, list[at].name);
    const BagHandling handled = walkBag(walk, level, parentName, list[at]);
    if (progress != nullptr &&
        (handled == BagHandling::Complete || handled == BagHandling::Refused)) {
      ++progress->gbagsFinished;
    }
    if (handled == BagHandling::Refused) {
      // Inside, the walk stops: the G bag of the outbound directory is given up whole.
      if (level > 0) return BagHandling::Refused;
      continue;
    }
    if (handled != BagHandling::Complete) result = BagHandling::Unfinished;
  }
  return result;
}

}  // namespace zem
