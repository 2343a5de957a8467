#include "bagdb/bagdb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "platform/replacement_file.h"
#include "platform/text_stream.h"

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
BagDatabase::PairKey BagDatabase::FirstIndex<BagDatabase::PairKey>::keyOf(const Node& node) {
  return PairKey(bagNameText(node.record.parentName), bagNameText(node.record.name));
}

template <>
BagDatabase::NameKey BagDatabase::FirstIndex<BagDatabase::NameKey>::keyOf(const Node& node) {
  return NameKey(bagNameText(node.record.name));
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
size_t BagDatabase::FirstIndex<Key>::slotOf(const Key& key, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.node == 0 || (slot.hash == hash && keyOf(nodes_[slot.node - 1]) == key)) return i;
  }
}

template <typename Key>
BagDatabase::Node* BagDatabase::FirstIndex<Key>::find(const Key& key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slotOf(key, static_cast<uint32_t>(hashKey(key.bytes)))];
  return slot.node == 0 ? nullptr : &nodes_[slot.node - 1];
}

template <typename Key>
void BagDatabase::FirstIndex<Key>::add(const Key& key, Node* node) {
  // At most half full, so that a probe ends soon and always finds an empty slot.
  if (2 * (used_ + 1) > slots_.size()) grow(std::max<size_t>(64, 2 * slots_.size()));
  const auto hash = static_cast<uint32_t>(hashKey(key.bytes));
  Slot& slot = slots_[slotOf(key, hash)];
  if (slot.node == 0) {
    slot = {hash, node->index + 1};
    ++used_;
  } else if (node->label < nodes_[slot.node - 1].label) {
    slot.node = node->index + 1;
  }
}

template <typename Key>
void BagDatabase::FirstIndex<Key>::reserve(size_t count) {
  size_t size = std::max<size_t>(64, slots_.size());
  while (size < 2 * (used_ + count)) size *= 2;
  if (size > slots_.size()) grow(size);
}

template <typename Key>
void BagDatabase::FirstIndex<Key>::grow(size_t size) {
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

BagDatabase::Node* BagDatabase::nodeOf(BagRecord* record) {
  static_assert(std::is_standard_layout_v<Node>, "a record must convert back to its node");
  static_assert(offsetof(Node, record) == 0, "a record must convert back to its node");
  return reinterpret_cast<Node*>(record);
}

BagRecord* BagDatabase::findBag(std::string_view name, std::string_view parentName) {
  if (name.size() > kBagNameSize || parentName.size() > kBagNameSize) return nullptr;
  Node* found = firstByKey_.find(PairKey(parentName, name));
  if (found == nullptr) return nullptr;
  found->record.seen = 1;
  return &found->record;
}

BagRecord* BagDatabase::insertBag(const BagRecord& record) {
  return &link(record, placeFor(bagNameText(record.parentName)))->record;
}

// The list walk of the order rules, from the first record named like the parent to the end
// of what the names put into its subtree, comes to the end of that record's subtree, or,
// when that record belongs under a node of its own name, to the end of that node's: a
// record whose parent bears that name is taken there either way.
BagDatabase::Place BagDatabase::placeFor(std::string_view parentName) const {
  Place place;
  if (!head_) return place;
  const Node* first = firstByName_.find(NameKey(parentName));
  if (first == nullptr) {
    place.position = tail_;
  } else {
    Node* top = nameOf(*first->owner) == parentName ? first->owner : const_cast<Node*>(first);
    place.position = lastOfSubtree(top);
  }
  place.owner = ownerBehind(place.position, parentName);
  return place;
}

BagDatabase::Node* BagDatabase::ownerBehind(Node* prev, std::string_view parentName) {
  if (nameOf(*prev->owner) == parentName) return prev->owner;
  if (nameOf(*prev) == parentName) return prev;
  for (Node* owner = prev->owner->owner; owner; owner = owner->owner) {
    if (nameOf(*owner) == parentName) return owner;
  }
  return nullptr;
}

BagDatabase::Node* BagDatabase::lastOfSubtree(Node* node) {
  while (node->lastChild) node = node->lastChild;
  return node;
}

bool BagDatabase::wouldRegroup(const Place& place, std::string_view name,
                               std::string_view parentName) const {
  const Node* behind = place.position ? place.position->next : nullptr;
  if (behind == nullptr) return false;
  const std::string_view behindParent = bagNameText(behind->record.parentName);
  // The owners that `behind` would try, nearest first: the new record's owner (a new
  // context when it has none), the new record, that owner's owners.
  if (place.owner == nullptr) {
    if (behindParent == parentName || behindParent == name) return true;
  } else {
    if (nameOf(*place.owner) == behindParent) return place.owner != behind->owner;
    if (behindParent == name) return true;
    for (const Node* owner = place.owner->owner; owner; owner = owner->owner) {
      if (nameOf(*owner) == behindParent) return owner != behind->owner;
    }
  }
  // It would start a group of its own, as it did before only if it was the first of one.
  return behind->owner->owner != nullptr || behind->prevSibling != nullptr;
}

BagDatabase::Node* BagDatabase::newContext(const BagName& parentName) {
  contexts_.push_back(std::make_unique<Node>());
  Node* context = contexts_.back().get();
  context->record.name = parentName;
  return context;
}

void BagDatabase::adopt(Node* owner, Node* node) {
  node->owner = owner;
  node->prevSibling = owner->lastChild;
  node->nextSibling = nullptr;
  if (owner->lastChild) owner->lastChild->nextSibling = node;
  owner->lastChild = node;
  node->depth = owner->depth + 1;
}

void BagDatabase::release(Node* node) {
  if (node->prevSibling) node->prevSibling->nextSibling = node->nextSibling;
  if (node->nextSibling) {
    node->nextSibling->prevSibling = node->prevSibling;
  } else {
    node->owner->lastChild = node->prevSibling;
  }
  node->owner = nullptr;
  node->prevSibling = node->nextSibling = nullptr;
}

// A record linked in front of others may become the owner those behind it looked for and
// did not find (or found further up): they, and what follows them, are read again until
// one keeps its owner, since from there on everything reads as before. Each one moved takes
// its subtree along.
void BagDatabase::regroupBehind(Node* node) {
  Node* q = node->next;
  while (q) {
    Node* owner = ownerBehind(q->prev, bagNameText(q->record.parentName));
    if (owner == q->owner) return;
    if (owner == nullptr) {
      if (q->owner->owner == nullptr && q->prevSibling == nullptr) return;
      owner = newContext(q->record.parentName);
    }
    release(q);
    adopt(owner, q);
    ++regroupings_;
    q = lastOfSubtree(q)->next;
  }
}

BagDatabase::Node* BagDatabase::link(const BagRecord& record, const Place& place) {
  Node* node = &nodes_.add();
  node->record = record;
  node->record.seen = 0;
  if (place.position == nullptr) {
    head_ = tail_ = node;
  } else {
    linkAfter(place.position, node);
  }
  adopt(place.owner ? place.owner : newContext(record.parentName), node);
  indexNode(node);
  regroupBehind(node);
  return node;
}

BagRecord* BagDatabase::markSubtreeSeen(BagRecord& record) {
  // The G bags entered on the way down, innermost last; a record belongs to the subtree
  // while it names one of them, tried from the innermost out.
  std::vector<const Node*> owners{nodeOf(&record)};
  Node* p = nodeOf(&record)->next;
  while (!owners.empty()) {
    if (p && bagNameText(p->record.parentName) == bagNameText(owners.back()->record.name)) {
      p->record.seen = 1;
      if (p->record.name[0] == 'G') owners.push_back(p);
      p = p->next;
    } else {
      owners.pop_back();
    }
  }
  return p ? &p->record : nullptr;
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
  const std::string_view name = bagNameText(node->record.name);
  firstByKey_.add(PairKey(bagNameText(node->record.parentName), name), node);
  firstByName_.add(NameKey(name), node);
}

std::vector<const BagRecord*> BagDatabase::records() const {
  std::vector<const BagRecord*> list;
  list.reserve(nodes_.size());
  for (const Node* p = head_; p; p = p->next) list.push_back(&p->record);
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
  std::unordered_set<std::string> droppedNames;
  for (size_t i = 0; i < count; ++i) {
    const BagRecord record = decodeBagRecord(bytes.data() + i * kBagRecordSize);
    const std::string_view name = bagNameText(record.name);
    const std::string_view parentName = bagNameText(record.parentName);
    bool keep = parentName.empty() || droppedNames.count(std::string(parentName)) == 0 ||
                firstByName_.find(NameKey(parentName)) != nullptr;
    Place place;
    if (keep) {
      place = placeFor(parentName);
      const uint32_t depth = place.owner ? place.owner->depth + 1 : 1;
      keep = depth <= kMaxLoadedRecordDepth && !wouldRegroup(place, name, parentName);
    }
    if (keep) {
      link(record, place);
    } else {
      droppedNames.emplace(name);
    }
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
  for (size_t i = 0; i < nodes_.size() && !anyMet; ++i) anyMet = nodes_[i].record.seen != 0;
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
      if (!p->record.seen) continue;
      const auto bytes = encodeBagRecord(p->record);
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
