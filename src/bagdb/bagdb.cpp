#include "bagdb/bagdb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/text.h"
#include "io/replacement_file.h"
#include "io/text_stream.h"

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

// Whole records per read when loading: about 64 KiB.
constexpr size_t kLoadChunkRecords = 1638;

void putLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t getLe16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

uint32_t getLe32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

template <size_t N>
void putText(std::array<char, N>& out, size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::string_view bagNameText(const BagName& field) {
  const void* nul = std::memchr(field.data(), '\0', field.size());
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - field.data()) : field.size();
  return std::string_view(field.data(), length);
}

bool assignBagName(BagName& field, std::string_view text) {
  if (text.size() >= kBagNameSize || text.find('\0') != std::string_view::npos) return false;
  field.fill('\0');
  std::copy(text.begin(), text.end(), field.begin());
  return true;
}

std::array<uint8_t, kBagRecordSize> encodeBagRecord(const BagRecord& record) {
  std::array<uint8_t, kBagRecordSize> bytes{};
  putLe16(&bytes[0], record.fileTime);
  putLe16(&bytes[2], record.fileDate);
  putLe32(&bytes[4], record.fileSize);
  bytes[8] = record.seen;
  bytes[9] = static_cast<uint8_t>(record.packerKind);
  std::memcpy(&bytes[10], record.name.data(), kBagNameSize);
  std::memcpy(&bytes[23], record.parentName.data(), kBagNameSize);
  return bytes;  // bytes 36-39, the link, stay 0
}

BagRecord decodeBagRecord(const uint8_t* bytes) {
  BagRecord record;
  record.fileTime = getLe16(&bytes[0]);
  record.fileDate = getLe16(&bytes[2]);
  record.fileSize = getLe32(&bytes[4]);
  record.seen = bytes[8];
  record.packerKind = static_cast<PackerKind>(bytes[9]);
  std::memcpy(record.name.data(), &bytes[10], kBagNameSize);
  std::memcpy(record.parentName.data(), &bytes[23], kBagNameSize);
  return record;
}

BagDatabase::NameKey::NameKey(std::string_view text) {
  putText(bytes, 0, text.substr(0, kBagNameSize));
}

BagDatabase::PairKey::PairKey(std::string_view parentName, std::string_view name) {
  putText(bytes, 0, parentName.substr(0, kBagNameSize));
  putText(bytes, kBagNameSize, name.substr(0, kBagNameSize));
}

namespace {

// A hash of a zero-padded key, eight bytes at a time.
template <size_t N>
uint64_t hashKey(const std::array<char, N>& bytes) {
  uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < N; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, std::min<size_t>(8, N - i));
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  // Every bit of the key reaches the low bits, which pick the slot.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace

template <>
BagDatabase::PairKey BagDatabase::NodeIndex<BagDatabase::PairKey>::keyOf(const Node& node) {
  return PairKey(bagNameText(node.record().parentName), bagNameText(node.record().name));
}

template <>
BagDatabase::NameKey BagDatabase::NodeIndex<BagDatabase::NameKey>::keyOf(const Node& node) {
  return NameKey(bagNameText(node.record().name));
}

BagDatabase::Node& BagDatabase::NodeStore::add() {
  const size_t chunkSize = size_t{1} << kChunkBits;
  if (size_ == chunks_.size() * chunkSize) chunks_.push_back(std::make_unique<Node[]>(chunkSize));
  Node& node = (*this)[size_];
  node.index = static_cast<uint32_t>(size_);
  ++size_;
  return node;
}

template <typename Key>
size_t BagDatabase::NodeIndex<Key>::slotOf(const Key& key, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.node == 0 || (slot.hash == hash && keyOf(nodes_[slot.node - 1]) == key)) return i;
  }
}

template <typename Key>
BagDatabase::Node* BagDatabase::NodeIndex<Key>::find(const Key& key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slotOf(key, static_cast<uint32_t>(hashKey(key.bytes)))];
  return slot.node == 0 ? nullptr : &nodes_[slot.node - 1];
}

template <typename Key>
typename BagDatabase::NodeIndex<Key>::Slot& BagDatabase::NodeIndex<Key>::slotFor(const Key& key,
                                                                                 uint32_t hash) {
  // At most half full, so that a probe ends soon and always finds an empty slot.
  if (2 * (used_ + 1) > slots_.size()) grow(std::max<size_t>(64, 2 * slots_.size()));
  Slot& slot = slots_[slotOf(key, hash)];
  if (slot.node == 0) {
    slot.hash = hash;
    ++used_;
  }
  return slot;
}

template <typename Key>
void BagDatabase::NodeIndex<Key>::addFirst(const Key& key, Node* node) {
  const auto hash = static_cast<uint32_t>(hashKey(key.bytes));
  Slot& slot = slotFor(key, hash);
  if (slot.node == 0 || node->label < nodes_[slot.node - 1].label) slot.node = node->index + 1;
}

template <typename Key>
void BagDatabase::NodeIndex<Key>::set(const Key& key, Node* node) {
  slotFor(key, static_cast<uint32_t>(hashKey(key.bytes))).node = node->index + 1;
}

template <typename Key>
void BagDatabase::NodeIndex<Key>::reserve(size_t count) {
  size_t size = std::max<size_t>(64, slots_.size());
  while (size < 2 * (used_ + count)) size *= 2;
  if (size > slots_.size()) grow(size);
}

template <typename Key>
void BagDatabase::NodeIndex<Key>::grow(size_t size) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.node == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].node != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

namespace {

// A treap node's priority, from its place in the store: a bijection of 32 bits, so that no
// two nodes tie, and random enough to keep the treaps about 2 log n deep.
uint32_t priorityOf(uint32_t index) {
  uint32_t x = index * 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

constexpr int32_t kNoDepth = std::numeric_limits<int32_t>::max();

}  // namespace

// All records in list order, each with its depth in the reading. A node's depth is its
// stored depth plus the tags of the nodes above it; its minDepth likewise the least of its
// subtree's. Every operation goes down from the root by label, so no node links up the treap.
struct BagDatabase::DepthTree {
  static int32_t minOf(const Node* t) { return t ? t->minDepth : kNoDepth; }

  static void pull(Node* t) { t->minDepth = std::min({t->depth, minOf(t->left), minOf(t->right)}); }

  static void shift(Node* t, int32_t delta) {
    if (t == nullptr) return;
    t->depth += delta;
    t->minDepth += delta;
    t->depthTag += delta;
  }

  static void push(Node* t) {
    if (t->depthTag == 0) return;
    shift(t->left, t->depthTag);
    shift(t->right, t->depthTag);
    t->depthTag = 0;
  }

  // The nodes before `label` into `before`, the others into `from`.
  static void split(Node* t, uint64_t label, Node*& before, Node*& from) {
    if (t == nullptr) {
      before = from = nullptr;
      return;
    }
    push(t);
    if (t->label < label) {
      split(t->right, label, t->right, from);
      before = t;
    } else {
      split(t->left, label, before, t->left);
      from = t;
    }
    pull(t);
  }

  static Node* insert(Node* t, Node* node) {
    if (t == nullptr) return node;
    if (priorityOf(node->index) > priorityOf(t->index)) {
      split(t, node->label, node->left, node->right);
      pull(node);
      return node;
    }
    push(t);
    if (node->label < t->label) {
      t->left = insert(t->left, node);
    } else {
      t->right = insert(t->right, node);
    }
    pull(t);
    return t;
  }

  // A treap of the nodes, given in list order with their depths, in linear time.
  static Node* build(const std::vector<Node*>& order) {
    std::vector<Node*> spine;
    for (Node* node : order) {
      node->left = node->right = nullptr;
      node->depthTag = 0;
      node->minDepth = node->depth;
      Node* below = nullptr;
      while (!spine.empty() && priorityOf(spine.back()->index) < priorityOf(node->index)) {
        below = spine.back();
        spine.pop_back();
        pull(below);
      }
      node->left = below;
      if (!spine.empty()) spine.back()->right = node;
      spine.push_back(node);
    }
    while (spine.size() > 1) {
      pull(spine.back());
      spine.pop_back();
    }
    if (spine.empty()) return nullptr;
    pull(spine.front());
    return spine.front();
  }

  static int32_t depthOf(const Node* t, const Node& node) {
    int32_t above = 0;
    while (t != &node) {
      above += t->depthTag;
      t = node.label < t->label ? t->left : t->right;
    }
    return node.depth + above;
  }

  // Adds `delta` to the depths of the nodes labelled first..last; [low, high] holds the
  // labels of t's subtree.
  static void add(Node* t, uint64_t first, uint64_t last, int32_t delta, uint64_t low,
                  uint64_t high) {
    if (t == nullptr || high < first || low > last) return;
    if (first <= low && high <= last) {
      shift(t, delta);
      return;
    }
    push(t);
    if (first <= t->label && t->label <= last) t->depth += delta;
    if (t->label > low) add(t->left, first, last, delta, low, t->label - 1);
    if (t->label < high) add(t->right, first, last, delta, t->label + 1, high);
    pull(t);
  }

  // The least depth of the nodes after `after` up to `upTo` (labels).
  static int32_t minBetween(const Node* t, uint64_t after, uint64_t upTo, uint64_t low,
                            uint64_t high, int32_t above) {
    if (t == nullptr || high <= after || low > upTo) return kNoDepth;
    if (after < low && high <= upTo) return t->minDepth + above;
    int32_t least = kNoDepth;
    if (after < t->label && t->label <= upTo) least = t->depth + above;
    const int32_t below = above + t->depthTag;
    if (t->label > low) {
      least = std::min(least, minBetween(t->left, after, upTo, low, t->label - 1, below));
    }
    if (t->label < high) {
      least = std::min(least, minBetween(t->right, after, upTo, t->label + 1, high, below));
    }
    return least;
  }

  // The first node after label `after` whose depth is at most `most`, or null.
  static Node* firstAfter(Node* t, uint64_t after, int32_t most, int32_t above) {
    if (t == nullptr || t->minDepth + above > most) return nullptr;
    const int32_t below = above + t->depthTag;
    if (t->label <= after) return firstAfter(t->right, after, most, below);
    if (Node* found = firstAfter(t->left, after, most, below)) return found;
    if (t->depth + above <= most) return t;
    return firstAfter(t->right, after, most, below);
  }

  // The last node up to label `upTo` whose depth is at most `most`, or null.
  static Node* lastUpTo(Node* t, uint64_t upTo, int32_t most, int32_t above) {
    if (t == nullptr || t->minDepth + above > most) return nullptr;
    const int32_t below = above + t->depthTag;
    if (t->label > upTo) return lastUpTo(t->left, upTo, most, below);
    if (Node* found = lastUpTo(t->right, upTo, most, below)) return found;
    if (t->depth + above <= most) return t;
    return lastUpTo(t->left, upTo, most, below);
  }
};

// The records of one name in list order.
struct BagDatabase::NameTree {
  static void split(Node* t, uint64_t label, Node*& before, Node*& from) {
    if (t == nullptr) {
      before = from = nullptr;
    } else if (t->label < label) {
      split(t->nameRight, label, t->nameRight, from);
      before = t;
    } else {
      split(t->nameLeft, label, before, t->nameLeft);
      from = t;
    }
  }

  static Node* insert(Node* t, Node* node) {
    if (t == nullptr) return node;
    if (priorityOf(node->index) > priorityOf(t->index)) {
      split(t, node->label, node->nameLeft, node->nameRight);
      return node;
    }
    if (node->label < t->label) {
      t->nameLeft = insert(t->nameLeft, node);
    } else {
      t->nameRight = insert(t->nameRight, node);
    }
    return t;
  }

  // The last node up to label `upTo`, or null.
  static Node* lastUpTo(Node* t, uint64_t upTo) {
    Node* found = nullptr;
    while (t != nullptr) {
      if (t->label <= upTo) {
        found = t;
        t = t->nameRight;
      } else {
        t = t->nameLeft;
      }
    }
    return found;
  }
};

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

void BagDatabase::beginIndexing() {
  std::vector<Node*> order;
  order.reserve(nodes_.size());
  for (Node* p = head_; p; p = p->next) order.push_back(p);
  depthRoot_ = DepthTree::build(order);
  nameRoots_.reserve(order.size());
  for (Node* p : order) {
    const NameKey key(nameOf(*p));
    Node* root = nameRoots_.find(key);
    Node* grown = NameTree::insert(root, p);
    if (grown != root) nameRoots_.set(key, grown);
  }
  std::vector<Node*>().swap(tailChain_);
  indexed_ = true;
}

int32_t BagDatabase::depthOf(const Node& node) const {
  return DepthTree::depthOf(depthRoot_, node);
}

// The list walk from the first record named like the parent ends with that record's
// subtree; the new record goes under the nearest of the last record of it and that one's
// ancestors named like the parent.
BagDatabase::Node* BagDatabase::insertIndexed(const BagRecord& record, Node* firstOfParent) {
  Node* position = tail_;
  Found owner;
  if (firstOfParent != nullptr) {
    const int32_t firstDepth = depthOf(*firstOfParent);
    if (Node* behind = DepthTree::firstAfter(depthRoot_, firstOfParent->label, firstDepth, 0)) {
      position = behind->prev;
    }
    const Found first{firstOfParent, firstDepth};
    owner = nearestNamed(position, bagNameText(record.parentName), firstDepth - 1, &first);
  }
  const int32_t depth = owner.depth + 1;
  Node* node = newNode(record);
  node->parent = owner.node;
  node->depth = node->minDepth = depth;
  linkAfter(position, node);
  depthRoot_ = DepthTree::insert(depthRoot_, node);
  const NameKey key(nameOf(*node));
  Node* root = nameRoots_.find(key);
  Node* grown = NameTree::insert(root, node);
  if (grown != root) nameRoots_.set(key, grown);
  indexNode(node);
  regroupBehind(node, depth);
  return node;
}

// Two searches take turns, each going on from where the other stopped: a walk up the
// parents, cheap per step and short when the name lies close above, and a leap over whole
// branches. An ancestor is a record before `node` shallower than every record from there to
// `node`; when the last record of the name before a place is no ancestor, neither is any of
// the name between the place and the ancestor that the branch holding that record hangs
// from, and the search goes on from that ancestor. A leap costs a few treap searches, about
// as much as the walk between two leaps.
BagDatabase::Found BagDatabase::nearestNamed(Node* node, std::string_view name, int32_t floor,
                                             const Found* known) {
  Node* named = nameRoots_.find(NameKey(name));
  if (named == nullptr) return Found();
  // Nothing below `at` on the way up bears the name; `at` itself is yet to be looked at.
  Node* at = node;
  int32_t depth = depthOf(*node);
  // Records walked past, to be given a shortcut to what is found.
  std::array<Node*, 8> passed{};
  std::array<int32_t, 8> passedDepth{};
  size_t passedCount = 0;
  const auto found = [&](Node* ancestor, int32_t ancestorDepth) {
    for (size_t i = 0; i < passedCount; ++i) {
      passed[i]->shortcut = ancestor;
      passed[i]->shortcutSteps = passedDepth[i] - ancestorDepth;
    }
    return Found{ancestor, ancestorDepth};
  };
  for (;;) {
    for (int step = 0; step < walkedSteps_; ++step) {
      if (depth <= floor) return Found();
      if (nameOf(*at) == name) return found(at, depth);
      // Chains only ever grow by runs put in between, so an ancestor as many steps up as
      // when it was found is still the nearest of its name.
      if (at->shortcut != nullptr && nameOf(*at->shortcut) == name) {
        const int32_t shortcutDepth = depth - at->shortcutSteps;
        if (depthOf(*at->shortcut) == shortcutDepth) {
          return shortcutDepth > floor ? found(at->shortcut, shortcutDepth) : Found();
        }
        at->shortcut = nullptr;
      }
      if (step == 0 && passedCount < passed.size()) {
        passed[passedCount] = at;
        passedDepth[passedCount++] = depth;
      }
      if (at->parent == nullptr) return Found();
      at = at->parent;
      --depth;
    }
    if (depth <= floor) return Found();
    Node* candidate = NameTree::lastUpTo(named, at->label);
    if (candidate == nullptr) return Found();
    if (known != nullptr && candidate == known->node) return found(known->node, known->depth);
    if (candidate == at) return found(at, depth);
    const int32_t candidateDepth = depthOf(*candidate);
    const int32_t between = DepthTree::minBetween(depthRoot_, candidate->label, at->label, 0,
                                                  std::numeric_limits<uint64_t>::max(), 0);
    if (between > candidateDepth) {
      return candidateDepth > floor ? found(candidate, candidateDepth) : Found();
    }
    if (between - 1 <= floor) return Found();
    depth = between - 1;
    at = DepthTree::lastUpTo(depthRoot_, at->label, depth, 0);
  }
}

// A record linked in front of others may become the record that those behind it looked
// for on their way up and did not find, or found higher up. The first record behind it can
// only go under it; the rest of the children of that one's old parent go along, being
// siblings. The next record behind them belonged higher up, to the old parent's ancestors:
// the new chain offers it what lies between its own old parent and where the run before it
// went, and it moves there if that holds its parent's name. The first that stays ends it:
// from there on everything reads as before. Each run moves, subtrees and all, in one
// addition to the depths.
void BagDatabase::regroupBehind(Node* node, int32_t depth) {
  Node* q = node->next;
  if (q == nullptr || bagNameText(q->record().parentName) != nameOf(*node)) return;
  Found owner{node, depth};
  int32_t qDepth = depthOf(*q);
  for (;;) {
    const int32_t floor = qDepth - 1;  // the depth of q's old parent, 0 for none
    Node* behind = DepthTree::firstAfter(depthRoot_, q->label, std::max(floor, 1), 0);
    const uint64_t last = (behind ? behind->prev : tail_)->label;
    // The run's own records, q and its siblings behind it, take the new parent.
    for (Node* member = q; member != behind;
         member = DepthTree::firstAfter(depthRoot_, member->label, qDepth, 0)) {
      member->parent = owner.node;
    }
    DepthTree::add(depthRoot_, q->label, last, owner.depth + 1 - qDepth, 0,
                   std::numeric_limits<uint64_t>::max());
    ++regroupings_;
    q = behind;
    if (q == nullptr) return;
    qDepth = depthOf(*q);
    owner = nearestNamed(owner.node, bagNameText(q->record().parentName), floor);
    if (owner.node == nullptr) return;
  }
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

std::vector<const BagRecord*> BagDatabase::records() const {
  std::vector<const BagRecord*> list;
  list.reserve(nodes_.size());
  for (const Node* p = head_; p; p = p->next) list.push_back(&p->record());
  return list;
}

bool BagDatabase::loadBagDatabase(Platform& platform, const std::string& databasePath,
                                  IoError* failure) {
  std::unique_ptr<File> file =
      platform.open(databasePath, OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFileNoLink);
  if (!file) {
    // No records are there to be lost: no file, a FIFO or a device, or a link, which the
    // save refuses as well.
    const IoError why = platform.lastError();
    if (failure != nullptr) *failure = why;
    return why == IoError::NotFound || why == IoError::NotARegularFile || why == IoError::IsALink;
  }
  std::vector<uint8_t> bytes;
  bool whole = true;
  for (;;) {
    const size_t held = bytes.size();
    bytes.resize(held + kLoadChunkRecords * kBagRecordSize);
    const int64_t got = file->read(bytes.data() + held, bytes.size() - held);
    bytes.resize(held + static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got < 0) {
      whole = false;
      if (failure != nullptr) *failure = file->lastError();
    }
    if (got <= 0) break;
  }
  file->close();

  // Whole records only, each inserted as it comes; the indexes are sized for all of them.
  const size_t count = bytes.size() / kBagRecordSize;
  firstByKey_.reserve(count);
  firstByName_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    insertBag(decodeBagRecord(bytes.data() + i * kBagRecordSize));
  }
  return whole;
}

bool BagDatabase::saveBagDatabase(Platform& platform, const std::string& databasePath,
                                  std::string* failure) const {
  const auto failed = [failure](std::string reason) {
    if (failure != nullptr) *failure = std::move(reason);
    return false;
  };
  // A link at the database's name is refused as the load refused it: replaced by the file
  // or removed, it would be lost; written through, it would lead out of the node.
  if (platform.entryKind(databasePath) == EntryKind::Link) {
    return failed(describeIoError(IoError::IsALink));
  }
  bool anyMet = false;
  for (size_t i = 0; i < nodes_.size() && !anyMet; ++i) anyMet = nodes_[i].record().seen != 0;
  if (!anyMet) {
    if (platform.remove(databasePath) || platform.lastError() == IoError::NotFound) return true;
    return failed(describeIoError(platform.lastError()));
  }

  ReplacementFile replacement(platform, databasePath, withLastThreeReplaced(databasePath, "$$$"));
  const auto replacementFailed = [&] {
    return failed(replacement.failureReason(replacement.temporaryPath(), databasePath));
  };
  if (!replacement.create()) return replacementFailed();
  bool written = false;
  {
    BufferedWriter out(replacement.file());
    for (const Node* p = head_; p; p = p->next) {
      if (!p->record().seen) continue;
      const auto bytes = encodeBagRecord(p->record());
      out.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    written = out.flush() && out.ok();
  }
  // A short file must never take the old one's place.
  if (!written) {
    replacement.failWrite(replacement.file().lastError());
    return replacementFailed();
  }
  if (!replacement.commit()) return replacementFailed();
  return true;
}

}  // namespace zem
