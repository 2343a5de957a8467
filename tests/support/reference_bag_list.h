// The bag database's list exactly as its order rules describe it, for tests to hold the
// database against: a singly linked list searched from its head, the place of a new
// record found by the recursive walk from the first record named like its parent, the
// subtree marking likewise. Every operation walks the list, so it is for small lists only.
//
//   ReferenceList reference;
//   reference.insert("G0000012.034", "", 1);        // name, parent name, an id of the test's
//   reference.insert("Q1.001", "G0000012.034", 2);
//   reference.ids()                                  // {1, 2}: the ids in list order
//   reference.find("Q1.001", "G0000012.034")         // 2; -1 when there is none
//   reference.markSubtreeSeen(1)                     // id of the record behind, or -1
//   reference.clearSeen()                            // every record unmarked again
//
// The test chooses the ids; find and markSubtreeSeen take the first record of an id.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zem {

class ReferenceList {
 public:
  struct Record {
    std::string name;
    std::string parentName;
    uint32_t id;
    int next;
    bool seen;
  };

  void insert(const std::string& name, const std::string& parentName, uint32_t id) {
    records_.push_back({name, parentName, id, -1, false});
    const int fresh = static_cast<int>(records_.size()) - 1;
    if (head_ < 0) {
      head_ = fresh;
      return;
    }
    const int p = findInsertionPoint(head_, parentName);
    records_[fresh].next = records_[p].next;
    records_[p].next = fresh;
  }

  // The id of the first record in list order with this name and parent, or -1.
  int64_t find(const std::string& name, const std::string& parentName) const {
    for (int p = head_; p >= 0; p = records_[p].next) {
      if (records_[p].parentName == parentName && records_[p].name == name) {
        return records_[p].id;
      }
    }
    return -1;
  }

  // Marks r's subtree; the id of the record behind it, or -1.
  int64_t markSubtreeSeen(uint32_t id) {
    for (int p = head_; p >= 0; p = records_[p].next) {
      if (records_[p].id == id) {
        const int behind = mark(p);
        return behind < 0 ? int64_t{-1} : int64_t{records_[behind].id};
      }
    }
    return -1;
  }

  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (int p = head_; p >= 0; p = records_[p].next) out.push_back(records_[p].id);
    return out;
  }

  void clearSeen() {
    for (Record& record : records_) record.seen = false;
  }

  std::set<uint32_t> seenIds() const {
    std::set<uint32_t> out;
    for (const Record& record : records_) {
      if (record.seen) out.insert(record.id);
    }
    return out;
  }

 private:
  int findInsertionPoint(int start, const std::string& parentName) const {
    int p = start;
    while (records_[p].next >= 0 && records_[p].name != parentName) p = records_[p].next;
    for (;;) {
      const int q = records_[p].next;
      if (q < 0) return p;
      if (records_[q].parentName == parentName) {
        p = q;
      } else if (records_[q].parentName == records_[p].name) {
        p = findInsertionPoint(p, records_[p].name);
      } else {
        return p;
      }
    }
  }

  int mark(int r) {
    int p = records_[r].next;
    while (p >= 0 && records_[p].parentName == records_[r].name) {
      records_[p].seen = true;
      p = records_[p].name[0] == 'G' ? mark(p) : records_[p].next;
    }
    return p;
  }

  std::vector<Record> records_;
  int head_ = -1;
};

}  // namespace zem
