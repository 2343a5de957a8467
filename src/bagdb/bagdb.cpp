#include "bagdb/bagdb.h"

#include <algorithm>
#include <vector>

namespace zem {

namespace {

// Positions along the list are labels in [0, 2^62): appending steps far ahead, inserting
// takes the middle of the gap, and a gap used up is widened by spreading the labels of the
// smallest aligned range around it that is sparse enough (at most (2/1.3)^i records in a
// range of 2^i labels), which keeps the cost of an insertion logarithmic on average.
constexpr unsigned kLabelBits = 62;
constexpr uint64_t kLabelSpace = uint64_t{1} << kLabelBits;
constexpr uint64_t kAppendStep = uint64_t{1} << 32;
constexpr double kRangeGrowth = 2.0 / 1.3;

}  // namespace

BagDatabase::Node* BagDatabase::nodeOf(BagRecord* record) {
  return static_cast<Node*>(record);
}

BagRecord* BagDatabase::findBag(std::string_view name, std::string_view parentName) {
  if (name.size() > kBagNameSize || parentName.size() > kBagNameSize) return nullptr;
  Node* found = firstByKey_.find(PairKey(parentName, name));
  if (found == nullptr) return nullptr;
  found->record().seen = 1;
  return &found->record();
}

BagRecord* BagDatabase::insertBag(const BagRecord& record) {
  Node* firstOfParent =
      head_ ? firstByName_.find(NameKey(bagNameText(record.parentName))) : nullptr;
  // The subtree of a record on the last record's chain ends with the list; any other ends
  // before it, and only the treaps tell where.
  if (!indexed_ && firstOfParent != nullptr && !onTailChain(*firstOfParent)) beginIndexing();
  Node* node = indexed_ ? insertIndexed(record, firstOfParent)
                        : insertAtEnd(record, firstOfParent != nullptr);
  return &node->record();
}

BagDatabase::Node* BagDatabase::newNode(const BagRecord& record) {
  Node* node = &nodes_.add();
  node->record() = record;
  node->record().seen = 0;
  return node;
}

bool BagDatabase::onTailChain(const Node& node) const {
  const auto depth = static_cast<size_t>(node.depth);
  return depth >= 1 && depth <= tailChain_.size() && tailChain_[depth - 1] == &node;
}

// The list walk from the first record named like the parent, which lies on the tail chain,
// covers the rest of the list; the new record goes under the nearest record of the chain
// so named. Every record the search passes over leaves the chain, so it costs nothing more
// than the chain's growth.
BagDatabase::Node* BagDatabase::insertAtEnd(const BagRecord& record, bool parentNamed) {
  const std::string_view parentName = bagNameText(record.parentName);
  size_t height = 0;
  if (parentNamed) {
    height = tailChain_.size();
    while (nameOf(*tailChain_[height - 1]) != parentName) --height;
  }
  tailChain_.resize(height);
  Node* node = newNode(record);
  node->parent = height > 0 ? tailChain_.back() : nullptr;
  node->depth = static_cast<int32_t>(height + 1);
  tailChain_.push_back(node);
  if (tail_ == nullptr) {
    head_ = tail_ = node;
  } else {
    linkAfter(tail_, node);
  }
  indexNode(node);
  return node;
}

BagRecord* BagDatabase::markSubtreeSeen(BagRecord& record) {
  // The G bags entered on the way down, innermost last; a record belongs to the subtree
  // while it names one of them, tried from the innermost out.
  std::vector<const Node*> owners{nodeOf(&record)};
  Node* p = nodeOf(&record)->next;
  while (!owners.empty()) {
    if (p && bagNameText(p->record().parentName) == bagNameText(owners.back()->record().name)) {
      p->record().seen = 1;
      if (p->record().name[0] == 'G') owners.push_back(p);
      p = p->next;
    } else {
      owners.pop_back();
    }
  }
  return p ? &p->record() : nullptr;
}

void BagDatabase::linkAfter(Node* position, Node* node) {
  node->prev = position;
  node->next = position->next;
  if (position->next) {
    position->next->prev = node;
  } else {
    tail_ = node;
  }
  position->next = node;
  assignLabel(node);
}

void BagDatabase::assignLabel(Node* node) {
  const uint64_t low = node->prev->label;
  const uint64_t high = node->next ? node->next->label : kLabelSpace;
  const uint64_t gap = high - low;
  if (gap >= 2) {
    node->label = low + (node->next ? gap / 2 : std::min(kAppendStep, gap / 2));
    return;
  }
  relabelAround(node);
}

void BagDatabase::relabelAround(Node* node) {
  const uint64_t anchor = node->prev->label;
  Node* first = node;
  Node* last = node;
  size_t count = 1;
  double capacity = 1.0;
  for (unsigned bits = 1;; ++bits) {
    capacity *= kRangeGrowth;
    const uint64_t width = uint64_t{1} << bits;
    const uint64_t base = anchor & ~(width - 1);
    const uint64_t top = base + width;
    while (first->prev && first->prev->label >= base) {
      first = first->prev;
      ++count;
    }
    while (last->next && last->next->label < top) {
      last = last->next;
      ++count;
    }
    if (bits == kLabelBits || static_cast<double>(count) <= capacity) {
      const uint64_t step = std::max<uint64_t>(1, width / count);
      uint64_t label = base;
      for (Node* p = first;; p = p->next) {
        p->label = label;
        label += step;
        if (p == last) break;
      }
      return;
    }
  }
}

void BagDatabase::indexNode(Node* node) {
  const std::string_view name = bagNameText(node->record().name);
  firstByKey_.addFirst(PairKey(bagNameText(node->record().parentName), name), node);
  firstByName_.addFirst(NameKey(name), node);
}

void BagDatabase::markAllSeen() {
  for (Node* p = head_; p; p = p->next) p->record().seen = 1;
}

std::vector<const BagRecord*> BagDatabase::records() const {
  std::vector<const BagRecord*> list;
  list.reserve(nodes_.size());
  for (const Node* p = head_; p; p = p->next) list.push_back(&p->record());
  return list;
}

}  // namespace zem
