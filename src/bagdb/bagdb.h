// The bag database: what the walk remembers from one run to the next about every bag it
// met (where it lay, its directory entry after it was last handled, a G bag's archive kind),
// so that a bag that has not changed since is skipped.
//
// In memory the records form one list in a fixed order: parent first, depth first, the
// records of the bags packed in a G bag directly behind it, siblings in the order they
// were inserted. On disk, ZEMTRACK.DAT holds the records met in a run, in list order, as
// 40-byte little-endian records back to back, readable by and for every copy of the program.
// Parents are known only by name, so a new record goes behind the last record of the
// subtree of the first record in list order that bears its parent's name, and a subtree is
// what a reading of the names along the list makes of it: the same place for any names and
// any order of insertion, a file's records in whatever order another program wrote them
// included. Beside the list a tree of that reading is kept, so that no insertion walks the
// list.
//
// Calling sequence: loadBagDatabase once before the walk; during the walk findBag for every
// bag found, insertBag for a bag without a record, markSubtreeSeen for an unchanged bag;
// saveBagDatabase once at the end. Records live until the database is destroyed and never
// move: a pointer handed out stays valid while further records are inserted. The caller may
// change a record's seen, packerKind and stamp, never its names.
//
// Errors: loading is silent, as the run wants it: a file that cannot be opened loads as an
// empty database (so does anything but a regular file: a FIFO, a device, a symbolic link), and
// a partial record at its end is ignored; every whole record is kept. A save that cannot be
// completed leaves the old file as it was (the new one is written beside it and renamed over
// it) and says so by its result, for the run to show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/entry_stamp.h"
#include "common/packer_kind.h"
#include "platform/file_system.h"

namespace zem {

constexpr size_t kBagNameSize = 13;    // 8.3 name, at most 12 characters, and its NUL
constexpr size_t kBagRecordSize = 40;  // one record in ZEMTRACK.DAT

// A NUL-terminated name field. The bytes behind the NUL are kept as a loaded file had them.
using BagName = std::array<char, kBagNameSize>;

// The stamp is the bag's file's as it was last handled.
struct BagRecord : EntryStamp {
  uint8_t seen = 0;  // non-zero once the bag has been met in this run
  PackerKind packerKind = PackerKind::None;
  BagName name{};
  BagName parentName{};  // the enclosing G bag's name; empty in the outbound directory
  bool operator==(const BagRecord&) const = delete;  // compare stamp() instead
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
  // With the number of steps up its parents that a search for a parent's name takes before
  // each leap over whole branches (64 by default); a test makes it small, so that small
  // lists take every way of the search.
  explicit BagDatabase(int walkedSteps) : walkedSteps_(walkedSteps < 1 ? 1 : walkedSteps) {}
  BagDatabase(const BagDatabase&) = delete;
  BagDatabase& operator=(const BagDatabase&) = delete;

  // The first record in list order with this name and parent name (exact bytes, letter
  // case significant), marked seen; null when there is none.
  BagRecord* findBag(std::string_view name, std::string_view parentName);

  // A copy of `record`, with seen cleared, linked behind the last record of the subtree of
  // the first record named like its parent; at the end of the list when no record bears
  // that name (none bears the outbound directory's empty one, but in a damaged file).
  // Never null.
  BagRecord* insertBag(const BagRecord& record);

  // Marks every record of the subtree of `record` (one of this database's) except the record
  // itself, descending into G bags only (names beginning with "G"); returns the first record
  // behind that subtree, or null at the end of the list.
  BagRecord* markSubtreeSeen(BagRecord& record);
  // Every record marked seen, those of the same bag twice too: for a run that could not look
  // at the bags and must keep every record.
  void markAllSeen();

  // Inserts every whole record of the file in file order, each unmarked, as insertBag
  // places it. A missing or unreadable file adds nothing; a partial record at the end is
  // ignored. False when there is a file that could not be read whole (it could not be
  // opened for another reason than not being there or not being a regular file of its own,
  // or a read failed), with `failure` (if given) telling why: the records read before are
  // loaded, and the file is not to be replaced by a save, which would forget the rest.
  bool loadBagDatabase(FileSystem& files, const std::string& databasePath,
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
  bool saveBagDatabase(FileSystem& files, const std::string& databasePath,
                       std::string* failure = nullptr) const;

  bool empty() const { return head_ == nullptr; }
  size_t size() const { return nodes_.size(); }
  // The records in list order.
  std::vector<const BagRecord*> records() const;

  // How many times an insertion has moved records that stood behind its place into its own
  // subtree or deeper into one before it, because their parent's name had named no record
  // on their way up before it (or a record higher up). A file in list order moves none.
  size_t regroupings() const { return regroupings_; }

 private:
  // A record's place in the list and in the tree of subtrees. Reading the list from its
  // head, with the chain of records entered so far (a record, its parent, that one's, ...),
  // each record goes under the nearest record of the chain named like its parent, and the
  // chain is cut back to that one; when none is, the record starts a new chain at depth 1.
  // A record's subtree is the run of records behind it that lie deeper than it.
  //
  // Until an insertion lands anywhere but at the end of the list, the chain of the last
  // record is all that is kept (the tail chain), each depth as it is. From then on two
  // treaps over the list, ordered by label, hold the reading: one of all records with their
  // depths, whose subtree minimum finds where a subtree ends and which record is an
  // ancestor, and whose pending additions move a run of records deeper at once; and one
  // per name, to find the last record of a name before a place. Each record knows its
  // parent, for a search of a name close above it, and a shortcut to the ancestor that a
  // search last found for it.
  // A BagRecord* handed out is a Node's base, and converts back to its Node.
  struct Node : BagRecord {
    BagRecord& record() { return *this; }
    const BagRecord& record() const { return *this; }
    uint32_t index = 0;    // its place in the NodeStore
    Node* prev = nullptr;  // the list
    Node* next = nullptr;
    uint64_t label = 0;      // increases along the list: compares positions in O(1)
    Node* parent = nullptr;  // in the reading; null at depth 1
    // An ancestor that a search for its name found nearest, shortcutSteps steps up; still
    // the nearest while it lies as many steps up.
    Node* shortcut = nullptr;
    Node* left = nullptr;  // the depth treap
    Node* right = nullptr;
    Node* nameLeft = nullptr;  // the treap of the records of its name
    Node* nameRight = nullptr;
    int32_t shortcutSteps = 0;
    int32_t depth = 0;     // in the reading; in the depth treap, less the tags above it
    int32_t depthTag = 0;  // still to be added to the depths of both subtrees
    int32_t minDepth = 0;  // the least depth in its subtree of the depth treap
  };
  struct DepthTree;
  struct NameTree;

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
  // A node under each key: open addressing over slots of eight bytes, 32 bits of the key's
  // hash and the node's place in the store, so that the tables of a large database stay
  // small and a probe reads a node only when the hash matches. The key is read from the node.
  template <typename Key>
  class NodeIndex {
   public:
    explicit NodeIndex(const NodeStore& nodes) : nodes_(nodes) {}
    Node* find(const Key& key) const;
    // Indexes `node` under `key` unless a node before it in the list is indexed there.
    void addFirst(const Key& key, Node* node);
    // Indexes `node` under `key` in place of any other.
    void set(const Key& key, Node* node);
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
    Slot& slotFor(const Key& key, uint32_t hash);
    void grow(size_t size);

    const NodeStore& nodes_;
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  // An ancestor found, with its depth; no node when there is none.
  struct Found {
    Node* node = nullptr;
    int32_t depth = 0;
  };

  static Node* nodeOf(BagRecord* record);
  static std::string_view nameOf(const Node& node) { return bagNameText(node.record().name); }
  Node* newNode(const BagRecord& record);
  bool onTailChain(const Node& node) const;
  Node* insertAtEnd(const BagRecord& record, bool parentNamed);
  void beginIndexing();
  Node* insertIndexed(const BagRecord& record, Node* firstOfParent);
  int32_t depthOf(const Node& node) const;
  // The nearest of `node` and its ancestors that is named `name` and lies deeper than
  // `floor`. `known`, when given, is such an ancestor and the first record of that name.
  Found nearestNamed(Node* node, std::string_view name, int32_t floor,
                     const Found* known = nullptr);
  void regroupBehind(Node* node, int32_t depth);
  void linkAfter(Node* position, Node* node);
  void assignLabel(Node* node);
  void relabelAround(Node* node);
  void indexNode(Node* node);

  int walkedSteps_ = 64;  // about what a leap costs
  NodeStore nodes_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  size_t regroupings_ = 0;
  std::vector<Node*> tailChain_;  // until indexed_: the last record's chain, by depth from 1
  bool indexed_ = false;
  Node* depthRoot_ = nullptr;
  NodeIndex<PairKey> firstByKey_{nodes_};   // (parent, name) -> first in list
  NodeIndex<NameKey> firstByName_{nodes_};  // name -> first in list
  NodeIndex<NameKey> nameRoots_{nodes_};    // name -> root of its treap, once indexed_
};

}  // namespace zem
