// The bag database: what the walk remembers from one run to the next about every bag it
// met (where it lay, its directory entry after it was last handled, a G bag's archive kind),
// so that a bag that has not changed since is skipped.
//
// In memory the records form one list in a fixed order: parent first, depth first, the
// records of the bags packed in a G bag directly behind it, siblings in the order they
// were inserted. On disk, ZEMTRACK.DAT holds the records met in a run, in list order, as
// 40-byte little-endian records back to back, readable by and for every copy of the program.
//
// Calling sequence: loadBagDatabase once before the walk; during the walk findBag for every
// bag found, insertBag for a bag without a record, markSubtreeSeen for an unchanged bag;
// saveBagDatabase once at the end. Records live until the database is destroyed and never
// move: a pointer handed out stays valid while further records are inserted. The caller may
// change a record's seen, packerKind, fileTime, fileDate and fileSize, never its names.
//
// Errors are silent, as the run wants them: a file that cannot be opened loads as an empty
// database, a partial record at its end is ignored; a save that cannot be completed leaves
// the old file as it was (the new one is written beside it and renamed over it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/packer_kind.h"
#include "platform/platform.h"

namespace zem {

constexpr size_t kBagNameSize = 13;    // 8.3 name, at most 12 characters, and its NUL
constexpr size_t kBagRecordSize = 40;  // one record in ZEMTRACK.DAT

// A NUL-terminated name field. The bytes behind the NUL are kept as a loaded file had them.
using BagName = std::array<char, kBagNameSize>;

struct BagRecord {
  uint16_t fileTime = 0;  // DOS packed last-write time of the bag's file
  uint16_t fileDate = 0;  // DOS packed last-write date
  uint32_t fileSize = 0;
  uint8_t seen = 0;  // non-zero once the bag has been met in this run
  PackerKind packerKind = PackerKind::None;
  BagName name{};
  BagName parentName{};  // the enclosing G bag's name; empty in the outbound directory
};

// The text of a name field: up to its NUL, or all 13 bytes of a field without one.
std::string_view bagNameText(const BagName& field);
// Sets a field to `text` followed by zero bytes; false, with the field unchanged, when the
// text does not fit (more than 12 characters) or holds a NUL.
bool assignBagName(BagName& field, std::string_view text);

// The record's 40 bytes as the file holds them: fileTime, fileDate, fileSize, seen,
// packerKind, name, parentName, and four bytes of a link that no reader uses (written as 0).
std::array<uint8_t, kBagRecordSize> encodeBagRecord(const BagRecord& record);
BagRecord decodeBagRecord(const uint8_t* bytes);  // kBagRecordSize bytes

class BagDatabase {
 public:
  BagDatabase() = default;
  BagDatabase(const BagDatabase&) = delete;
  BagDatabase& operator=(const BagDatabase&) = delete;

  // The first record in list order with this name and parent name (exact bytes, letter
  // case significant), marked seen; null when there is none.
  BagRecord* findBag(std::string_view name, std::string_view parentName);

  // A copy of `record`, with seen cleared, linked behind the last record of the subtree of
  // the first record named like its parent; at the end of the list when its parent name is
  // empty or no record bears it. Never null.
  BagRecord* insertBag(const BagRecord& record);

  // Marks every record of the subtree of `record` (one of this database's) except the record
  // itself, descending into G bags only (names beginning with "G"); returns the first record
  // behind that subtree, or null at the end of the list.
  BagRecord* markSubtreeSeen(BagRecord& record);

  // Inserts the records of the file in their order, each unmarked. A missing or unreadable
  // file adds nothing; a partial record at the end is ignored.
  void loadBagDatabase(Platform& platform, const std::string& databasePath);

  // Writes the marked records in list order to a temporary file beside the database (the
  // path with its last three characters replaced by "$$$") and renames it over the
  // database. When no record is marked the database file is deleted. When the temporary
  // cannot be created, written, closed or renamed, the old file stays as it was and no
  // temporary is left behind.
  void saveBagDatabase(Platform& platform, const std::string& databasePath) const;

  bool empty() const { return head_ == nullptr; }
  size_t size() const { return nodes_.size(); }
  // The records in list order.
  std::vector<const BagRecord*> records() const;

  // Whether insertions still take their place from the tree of parents kept beside the
  // list. Once a bag is named like one of its ancestors, or a record that names no existing
  // parent comes to stand directly behind a bag of that name, names alone no longer tell
  // the subtrees apart, and insertions walk the parent's subtree in the list instead.
  bool insertsByTree() const { return insertsByTree_; }

 private:
  struct Node {
    BagRecord record;  // first member: a BagRecord* handed out converts back to its Node
    Node* prev = nullptr;
    Node* next = nullptr;
    Node* parent = nullptr;     // the record it was inserted under (tree insertion only)
    Node* lastChild = nullptr;  // likewise
    uint64_t label = 0;         // increases along the list: compares positions in O(1)
    uint32_t index = 0;         // its place in the NodeStore
  };

  // The nodes in the order they were made, in chunks that never move.
  class NodeStore {
   public:
    Node& add();
    Node& operator[](size_t index) const {
      return chunks_[index >> kChunkBits][index & ((size_t{1} << kChunkBits) - 1)];
    }
    size_t size() const { return size_; }

   private:
    static constexpr unsigned kChunkBits = 10;
    std::vector<std::unique_ptr<Node[]>> chunks_;
    size_t size_ = 0;
  };

  struct NameKey {
    NameKey() = default;
    explicit NameKey(std::string_view text);
    std::array<char, kBagNameSize> bytes{};  // the text, zero-padded
    bool operator==(const NameKey& other) const { return bytes == other.bytes; }
  };
  struct PairKey {
    PairKey() = default;
    PairKey(std::string_view parentName, std::string_view name);
    std::array<char, 2 * kBagNameSize> bytes{};  // parent text then name text, zero-padded
    bool operator==(const PairKey& other) const { return bytes == other.bytes; }
  };
  // The first node of the list under each key: open addressing over slots of eight bytes,
  // 32 bits of the key's hash and the node's place in the store, so that the tables of a
  // large database stay small and a probe reads a node only when the hash matches.
  template <typename Key>
  class FirstIndex {
   public:
    explicit FirstIndex(const NodeStore& nodes) : nodes_(nodes) {}
    Node* find(const Key& key) const;
    // Indexes `node` under `key` unless a node before it in the list is indexed there.
    void add(const Key& key, Node* node);
    // Room for `count` more keys without growing.
    void reserve(size_t count);

   private:
    struct Slot {
      uint32_t hash = 0;
      uint32_t node = 0;  // the node's index + 1; 0 for an empty slot
    };
    static Key keyOf(const Node& node);
    // The key's slot, or the empty one it would take.
    size_t slotOf(const Key& key, uint32_t hash) const;
    void grow(size_t size);

    const NodeStore& nodes_;
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  static Node* nodeOf(BagRecord* record);
  Node* insertionPoint(const Node& first, std::string_view parentName) const;
  void linkAfter(Node* position, Node* node);
  void assignLabel(Node* node);
  void relabelAround(Node* node);
  void indexNode(Node* node);

  NodeStore nodes_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  bool insertsByTree_ = true;
  FirstIndex<PairKey> firstByKey_{nodes_};   // (parent, name) -> first in list
  FirstIndex<NameKey> firstByName_{nodes_};  // name -> first in list
};

}  // namespace zem
