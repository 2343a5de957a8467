// The reading of the list into subtrees once an insertion has landed inside it: the treaps of
// depths and of names, and the insertion, the search for a parent's name and the regrouping
// that use them. Apart from the list itself, which needs none of this while records only
// come at its end.
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "bagdb/bagdb.h"

namespace zem {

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

}  // namespace zem
