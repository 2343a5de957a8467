/*
 * Queues stamps and route lines, then settles them in one pass through record pointers that must
 * stay valid until then.
 */
#include "walk/pending.h"

#include <utility>

#include "history/route_history.h"

namespace zem {

void PendingEntries::add(BagRecord& record, const EntryStamp& stamp, QBagRoutes routes) {
  entries_.push_back({&record, stamp, std::move(routes)});
}

void PendingEntries::apply(history::RouteHistory* history, std::string_view gbagName,
                           NetAddress destination) {
  std::vector<const QBagRoutes*> written;
  for (const Entry& entry : entries_) {
    entry.record->stamp() = entry.stamp;
    // Entries without route lines still stamp their records.
    if (!entry.routes.routes.empty()) written.push_back(&entry.routes);
  }
  if (history != nullptr) history->recordGBag(gbagName, destination, written);
  // Cleared last, because the pointers in written lead into these entries.
  entries_.clear();
}

}  // namespace zem
