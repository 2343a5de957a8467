// The store that the records live in and the hash indexes over it that find a record by its
// name, or by its parent's name and its own: lookups by key, apart from the list's order.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "bagdb/bagdb.h"

namespace zem {

namespace {

template <size_t N>
void putText(std::array<char, N>& out, size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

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

// The two kinds of index the database keeps; their members are defined here alone.
template class BagDatabase::NodeIndex<BagDatabase::PairKey>;
template class BagDatabase::NodeIndex<BagDatabase::NameKey>;

}  // namespace zem
