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

// The records of a top-level G bag's contents take the entries their handling left, now
// that the bag holds them (processGBag dropped them when it does not); the route lines
// written into them go into the history at the same moment.
void applyPendingEntries(WalkContext& walk, const std::string& gbagName) {
  std::vector<const QBagRoutes*> written;
  for (const PendingEntry& pending : walk.pendingEntries) {
    pending.record->stamp() = pending.stamp;
    if (!pending.routes.routes.empty()) written.push_back(&pending.routes);
  }
  if (walk.history != nullptr) walk.history->recordGBag(gbagName, walk.gbagAddress, written);
  walk.pendingEntries.clear();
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
  if (level == 0) {
    for (const BagRecord* record : walk.database.records()) {
      walk.database.findBag(bagNameText(record->name), bagNameText(record->parentName));
    }
  }
  return BagHandling::Abandoned;
}

BagHandling handleQBag(WalkContext& walk, const std::string& name, uint16_t level,
                       QBagRoutes& routes) {
  routes.qbagName = name;
  const QBagCycleContext cycle{walk.run, walk.gbagAddress,
                               walk.history != nullptr && walk.history->on() ? &routes : nullptr};
  const bool finished = processQBag(cycle, name, static_cast<uint16_t>(level + 1));
  return finished ? BagHandling::Complete : BagHandling::Unfinished;
}

}  // namespace

bool collectFoundBags(Platform& platform, std::string_view pattern, std::vector<DirEntry>& list) {
  std::vector<DirEntry> found;
  if (!platform.findFiles(pattern, found)) return platform.lastError() == IoError::NotFound;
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

  const int indent = indentForLevel(level);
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
    const DirEntry& entry = list[at];
    const BagInHand inHand(walk.run.alerts, entry.name);
    bool changed = true;
    bool recordMadeNow = false;
    BagRecord* record = walk.database.findBag(entry.name, parentName);
    if (record != nullptr) {
      changed = record->stamp() != entry.stamp();
    } else {
      record = insertFoundBag(walk.database, entry, parentName);
      recordMadeNow = record != nullptr;
    }

    walk.run.output.emitLine(formatText("%*s%s", indent, "", entry.name.c_str()));

    if (!changed) {
      walk.run.output.emitLine(" - No change since last run\n");
      // What is packed inside an unchanged G bag is not listed, yet must survive the save.
      walk.database.markSubtreeSeen(*record);
      raiseByRecordedKind(walk.run.statistics, record->packerKind);
      if (progress != nullptr) ++progress->gbagsFinished;
      continue;
    }

    std::optional<EntryStamp> left;
    QBagRoutes routes;
    BagHandling handled = BagHandling::Complete;
    if (entry.name[0] == 'G') {
      GBagResult gbag = processGBag(walk, level, entry.name, record);
      // What a reader of the console or the log sees between G bags is all of the last one.
      walk.run.output.flush();
      handled = gbag.handling;
      left = gbag.packedStamp;
      // Packed again, it may go back into the bag around it as it is now.
      if (left && walk.scratch != nullptr) walk.scratch->takeHandled(walk.run.platform, entry.name);
      // In the outbound directory a G bag that was packed again holds what was done inside.
      if (level == 0) applyPendingEntries(walk, entry.name);
    } else {
      handled = handleQBag(walk, entry.name, level, routes);
      if (handled == BagHandling::Complete) {
        if (const std::optional<DirEntry> now = findEntry(walk.run.platform, entry.name))
          left = *now;
        if (walk.scratch != nullptr) walk.scratch->takeHandled(walk.run.platform, entry.name);
      }
    }
    if (progress != nullptr &&
        (handled == BagHandling::Complete || handled == BagHandling::Refused)) {
      ++progress->gbagsFinished;
    }
    if (handled == BagHandling::Refused) {
      if (recordMadeNow) record->stamp() = EntryStamp{};
      // Inside, the walk stops: the G bag of the outbound directory is given up whole.
      if (level > 0) return BagHandling::Refused;
      if (record != nullptr) {
        // Tried again only once it changes; what it holds keeps its records.
        record->stamp() = entry.stamp();
        walk.database.markSubtreeSeen(*record);
      }
      continue;
    }
    if (handled != BagHandling::Complete) result = BagHandling::Unfinished;
    if (record == nullptr) continue;
    if (handled == BagHandling::Abandoned) {
      // What is packed inside a bag left as it was is still as its records say.
      walk.database.markSubtreeSeen(*record);
    }
    if (handled != BagHandling::Complete) {
      // Left as it was, an older record already differs from the bag; a new one must not
      // match the bag either, or the next run would skip a bag that was never handled.
      if (recordMadeNow) record->stamp() = EntryStamp{};
      continue;
    }
    if (level == 0) {
      if (left) record->stamp() = *left;
      continue;
    }
    // Inside a G bag the new entry holds only once the G bag has been packed again; until
    // then a new record must not match the bag as it was either.
    if (recordMadeNow) record->stamp() = EntryStamp{};
    if (left) walk.pendingEntries.push_back({record, *left, std::move(routes)});
  }
  return result;
}

}  // namespace zem
