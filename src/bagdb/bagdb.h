// The bag database: what the walk remembers from one run to the next about every bag it
// met (where it lay, its directory entry after it was last handled, a G bag's archive kind),
// so that a bag that has not changed since is skipped.
//
// In memory the records form one list in a fixed order: parent first, depth first, the
// records of the bags packed in a G bag directly behind it, siblings in the order they
// were inserted. On disk, ZEMTRACK.DAT holds the records met in a run, in list order, as
// 40-byte little-endian records back to back, readable by and for every copy of the program.
// Parents are known only by name, so a new record goes into the subtree of the first record
// in list order that bears its parent's name, and the subtrees are what a reading of the
// names along the list makes of them; beside the list a tree of that reading is kept, so
// that no insertion walks the list.
//
// Calling sequence: loadBagDatabase once before the walk; during the walk findBag for every
// bag found, insertBag for a bag without a record, markSubtreeSeen for an unchanged bag;
// saveBagDatabase once at the end. Records live until the database is destroyed and never
// move: a pointer handed out stays valid while further records are inserted. The caller may
// change a record's seen, packerKind, fileTime, fileDate and fileSize, never its names.
//
// Errors: loading is silent, as the run wants it: a file that cannot be opened loads as an
// empty database (so does anything but a regular file: a FIFO, a device, a symbolic link), a
// partial record at its end is ignored, and so is a record that no file this program writes can
// hold (see loadBagDatabase). A save that cannot be completed leaves the old file as it was (the
// new one is written beside it and renamed over it) and says so by its result, for the run to show.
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
// Loading drops a record that would lie deeper than this below the outbound directory: far
// deeper than bags are packed (the walk unpacks G bags eight deep), reached only by a file
// whose parent names run in a loop or a damaged one, and it keeps every insertion short.
constexpr uint32_t kMaxLoadedRecordDepth = 64;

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
  // file adds nothing; a partial record at the end is ignored. A record is dropped, as a bag
  // that is no longer met would be, when it would come to lie more than
  // kMaxLoadedRecordDepth records deep, when its parent's name is borne only by records
  // dropped before it, and when it would take records loaded before it into its own
  // subtree (a file this program wrote holds its records in list order, so each one goes
  // to the end of the list). False when there is a file that could not be read whole (it
  // could not be opened for another reason than not being there or not being a regular file
  // of its own, or a read failed), with `failure` (if given) telling why: the records read
  // before are loaded, and the file is not to be replaced by a save, which would forget the
  // rest.
  bool loadBagDatabase(Platform& platform, const std::string& databasePath,
                       IoError* failure = nullptr);

  // Writes the marked records in list order to a temporary file beside the database (the
  // path with its last three characters replaced by "$$$") and renames it over the
  // database. When no record is marked the database file is deleted. When the temporary
  // cannot be created, written, closed or renamed, the old file stays as it was, no
  // temporary is left behind, and the result is false with `failure` (if given) telling
  // why and naming the temporary as the paths are given ("cannot create
  // "\GT\LOGS\ZEMTRACK.$$$": is a directory"); so too when a database file to be deleted
  // stays, and when the database's name is a symbolic link (the link is neither replaced,
  // nor removed, nor written through), said then by the reason alone ("is a symbolic link").
  bool saveBagDatabase(Platform& platform, const std::string& databasePath,
                       std::string* failure = nullptr) const;

  bool empty() const { return head_ == nullptr; }
  size_t size() const { return nodes_.size(); }
  // The records in list order.
  std::vector<const BagRecord*> records() const;

  // How many times an insertion has moved records that stood behind its place into its own
  // subtree, because their parent's name had named no record before it (or a record higher
  // up). Never by loadBagDatabase.
  size_t regroupings() const { return regroupings_; }

 private:
  // A record's place in the list and in the tree of subtrees. Reading the list from its
  // head, each record belongs under the first node named like its parent among: the owner
  // of the record before it, that record itself, and the owners further up. A record for
  // which there is none starts a group of its own, under a context node that bears the
  // missing parent's name (so does the first record: the bags of the outbound directory
  // belong under the context of the empty name). A record's subtree is the run of records
  // behind it that belong under it or under one of them.
  struct Node {
    BagRecord record;      // first member: a BagRecord* handed out converts back to its Node
    Node* prev = nullptr;  // the list
    Node* next = nullptr;
    Node* owner = nullptr;  // the node it belongs under; null for a context node
    Node* lastChild = nullptr;
    Node* prevSibling = nullptr;  // among the owner's children, in list order
    Node* nextSibling = nullptr;
    uint64_t label = 0;  // increases along the list: compares positions in O(1)
    uint32_t index = 0;  // its place in the NodeStore
    uint32_t depth = 0;  // owners above it, 0 for a context node (as inserted; moving a
                         // record does not update those inside it)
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

  // Where a record goes: behind `position`, under `owner` (null: a new context).
  struct Place {
    Node* position = nullptr;
    Node* owner = nullptr;
  };

  static Node* nodeOf(BagRecord* record);
  static std::string_view nameOf(const Node& node) { return bagNameText(node.record.name); }
  Place placeFor(std::string_view parentName) const;
  // The owner of a record with that parent name directly behind `prev`: the nearest of
  // prev's owner, prev, and the owners above, named so; null when none is.
  static Node* ownerBehind(Node* prev, std::string_view parentName);
  static Node* lastOfSubtree(Node* node);
  // Whether a record of these names, linked at `place`, would change the owner of the
  // record behind it.
  bool wouldRegroup(const Place& place, std::string_view name, std::string_view parentName) const;
  Node* newContext(const BagName& parentName);
  static void adopt(Node* owner, Node* node);
  static void release(Node* node);
  void regroupBehind(Node* node);
  Node* link(const BagRecord& record, const Place& place);
  void linkAfter(Node* position, Node* node);
  void assignLabel(Node* node);
  void relabelAround(Node* node);
  void indexNode(Node* node);

  NodeStore nodes_;
  std::vector<std::unique_ptr<Node>> contexts_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  size_t regroupings_ = 0;
  FirstIndex<PairKey> firstByKey_{nodes_};   // (parent, name) -> first in list
  FirstIndex<NameKey> firstByName_{nodes_};  // name -> first in list
};

}  // namespace zem
