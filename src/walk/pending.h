// The entries that the bags handled inside a G bag took, waiting for that G bag to hold
// them. Inside a G bag a bag's rewrite lies in "$" only until the G bag is packed again, and
// a G bag left as it was must find the records of its contents as they were: so a bag
// handled there to its end does not stamp its record at once; its new stamp (and the route
// lines its rewrite wrote) waits here, and is taken or dropped with the G bag of the outbound
// directory around it.
//
// Calling sequence, in the walk:
//   pending.add(*record, stamp, std::move(routes));     // a bag inside a G bag, finished
//   {
//     PendingEntries::Scope scope(pending);              // around the handling of one G bag
//     ... scope.keep() once the packer took "$" into the bag ...
//   }                                                    // unless kept: what came in goes
//   pending.apply(history, gbagName, gbagAddress);       // after each G bag of level 0
//
// A scope holds what was added while it was open only when keep() was called; scopes nest
// as the G bags do, and an inner bag's entries kept go with the outer bag's unless that one
// keeps them too. apply() gives every record its stamp, hands the route lines to the route
// history in one transaction for the G bag, and empties the list. Nothing here fails.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "bagdb/bagdb.h"
#include "common/entry_stamp.h"
#include "common/net_address.h"
#include "common/route_record.h"

namespace zem {

namespace history {
class RouteHistory;
}

class PendingEntries {
 public:
  PendingEntries() = default;
  PendingEntries(const PendingEntries&) = delete;
  PendingEntries& operator=(const PendingEntries&) = delete;

  // `record` takes `stamp`, and `routes` count, once the G bag of the outbound directory
  // that holds the bag has been packed again.
  void add(BagRecord& record, const EntryStamp& stamp, QBagRoutes routes);

  // The records take their stamps and the route history (null when off) gets the route
  // lines, for the G bag `gbagName` of the outbound directory bound for `destination`.
  void apply(history::RouteHistory* history, std::string_view gbagName, NetAddress destination);

  size_t size() const { return entries_.size(); }

  // What is added while it is open is dropped again when it closes, unless kept.
  class Scope {
   public:
    explicit Scope(PendingEntries& pending) : pending_(pending), mark_(pending.size()) {}
    ~Scope() {
      if (!kept_) pending_.entries_.resize(mark_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    void keep() { kept_ = true; }

   private:
    PendingEntries& pending_;
    size_t mark_;
    bool kept_ = false;
  };

 private:
  struct Entry {
    BagRecord* record;
    EntryStamp stamp;
    QBagRoutes routes;
  };
  std::vector<Entry> entries_;
};

}  // namespace zem
