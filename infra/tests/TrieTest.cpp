/*
 * Tests the trie and the hash table beneath it, first with small cases whose bucket counts and
 * child order are spelled out, then with random operations mirrored on a simple model. The helpers
 * turn a trie into plain data: one collects its nodes for comparison, the other joins the keys of
 * the root's children in iteration order. A very deep trie shows that copying, assigning,
 * shrinking and destroying do not depend on the call stack. The random tests use fixed seeds, so a
 * failure repeats with the same steps.
 */
#include <quorvel/InternalHashMap>
#include <quorvel/ParameterValue>
#include <quorvel/Trie>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/TrieModel.h"

using namespace Quorvel;
using Quorvel::Testing::TrieModel;

namespace {

using CharTrie = Trie<char, int>;
using WordTrie = Trie<std::string, ParameterValue>;

std::vector<char> keyOf(const std::string& text) { return {text.begin(), text.end()}; }

// Every node as key -> data, each once and after its parent.
TrieModel::Nodes traverse(const CharTrie& trie) {
  TrieModel::Nodes nodes;
  // A failed traversal is reported here, and the nodes gathered so far are still returned for the
  // caller's comparison.
  EXPECT_TRUE(TrieModel::traverse(trie, nodes));
  return nodes;
}

// Covers the root's direct children only, so it shows sibling order and nothing deeper.
std::string childOrder(const CharTrie& trie) {
  std::string order;
  for (auto edge = trie.edge_begin(); edge != trie.edge_end(); ++edge) order += edge.key();
  return order;
}

}  // namespace

TEST(NextPowerOf2, Table) {
  const struct {
    unsigned int n;
    bool valid;
    unsigned int power;
  } cases[] = {{0, true, 0},           {1, true, 1},          {2, true, 2},
               {3, true, 4},           {1024, true, 1024},    {1025, true, 2048},
               {2147483648u, true, 2147483648u}, {2147483649u, false, 0}, {4294967295u, false, 0}};
  // Zero stays zero, and a power of two is its own result. Above 2147483648 the next power does
  // not fit into 32 bits, so the result is invalid and its value must not be read.
  for (const auto& c : cases) {
    const auto result = InternalHashMapNoT::nextPowerOf2(c.n);
    EXPECT_EQ(result.valid(), c.valid) << c.n;
    if (c.valid) EXPECT_EQ(result.getValue(), c.power) << c.n;
  }
}

TEST(Trie, BucketsGrowAtTheSpecifiedChildCounts) {
  CharTrie trie;
  EXPECT_EQ(trie.numBucket(), 0u);
  std::vector<unsigned int> grownAt;
  unsigned int buckets = 0;
  for (int n = 1; n <= 60; ++n) {
    // The keys run from '!' to the backslash, 60 different characters.
    trie.insert(static_cast<char>(' ' + n), n);
    if (trie.numBucket() != buckets) {
      buckets = trie.numBucket();
      grownAt.push_back(static_cast<unsigned int>(n));
    }
  }
  // Up to 8 buckets a table may be completely full. Larger ones grow earlier: 16 buckets hold 13
  // children, 32 hold 25 and 64 hold 51, so the 14th, 26th and 52nd child each bring a larger
  // table.
  EXPECT_EQ(grownAt, (std::vector<unsigned int>{1, 2, 3, 5, 9, 14, 26, 52}));
  EXPECT_EQ(trie.numBucket(), 128u);
  EXPECT_EQ(trie.numChild(), 60u);
  for (int n = 1; n <= 60; ++n) {
    const auto edge = trie.find(static_cast<char>(' ' + n));
    ASSERT_NE(edge, trie.edge_end());
    EXPECT_EQ(edge.child()->data(), n);
  }
}

// Iteration order is part of the contract for tables of up to 8 buckets: a removal closes the gap
// without moving the other children past each other.
TEST(Trie, SmallTablesKeepCreationOrderThroughRemovals) {
  CharTrie trie;
  for (char c : std::string("edcba")) trie.insert(c, 0);
  EXPECT_EQ(childOrder(trie), "edcba");
  trie.erase(trie.find('d'));
  EXPECT_EQ(childOrder(trie), "ecba");
  for (char c : std::string("xyzw")) trie.insert(c, 0);  // 8 children in 8 buckets
  EXPECT_EQ(trie.numBucket(), 8u);
  trie.erase(trie.find('e'));
  EXPECT_EQ(childOrder(trie), "cbaxyzw");
  // Erasing the end position is allowed, so the result of a failed find can be passed on
  // unchecked.
  trie.erase(trie.edge_end());  // nothing
  EXPECT_EQ(trie.numChild(), 7u);
}

TEST(Trie, InsertReturnsExistingChildUnchanged) {
  CharTrie trie;
  EXPECT_TRUE(trie.insert('a', 1).second);
  const auto again = trie.insert('a', 2);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first.child()->data(), 1);
}

TEST(Trie, PathInsertionAndLookup) {
  CharTrie trie;
  // An empty path names the root, which already exists. Nothing is inserted, and the value 5 is
  // dropped.
  const auto root = trie.insert(std::vector<char>{}, 5);
  EXPECT_FALSE(root.second);
  EXPECT_EQ(root.first.node(), &trie);
  EXPECT_EQ(trie.data(), 0);

  // Creates three nodes but stores 3 only in the last; "a" and "ab" get the default value 0.
  const auto abc = trie.insert(keyOf("abc"), 3);
  EXPECT_TRUE(abc.second);
  EXPECT_EQ(abc.first.key(), keyOf("abc"));
  EXPECT_EQ(abc.first->data(), 3);

  const auto ab = trie.insert(keyOf("ab"), 2);  // exists with the default value
  EXPECT_FALSE(ab.second);
  EXPECT_EQ(ab.first->data(), 0);

  const std::string text = "abc";
  EXPECT_EQ(trie.fastFind(text.begin(), text.end())->data(), 3);
  EXPECT_EQ(trie.fastFind(text.begin(), text.begin()), &trie);
  EXPECT_EQ(trie.find(std::vector<char>{}), trie.begin());
  EXPECT_EQ(trie.find(keyOf("abd")), trie.end());
  // Looks for "bc" from the root, which has no child 'b'. The fast lookup reports this with a null
  // pointer, where find returns end().
  EXPECT_EQ(trie.fastFind(text.begin() + 1, text.end()), nullptr);
  EXPECT_EQ(trie.find(keyOf("ab"))->data(), 0);

  // The range stops before 'c' and so names "ab", which exists; the 9 is not stored.
  const auto fast = trie.fastInsert(text.begin(), text.end() - 1, 9);
  EXPECT_FALSE(fast.second);
  const std::string abd = "abd";
  const auto added = trie.fastInsert(abd.begin(), abd.end(), 4);
  EXPECT_TRUE(added.second);
  EXPECT_EQ(added.first->data(), 4);
}

TEST(Trie, TraversalDepthsAndWrite) {
  CharTrie lonely;
  EXPECT_EQ(traverse(lonely).size(), 1u);
  EXPECT_EQ(lonely.begin_depth(0), lonely.begin());
  // The root alone is depth 0, so a trie without children has nothing at depth 1.
  EXPECT_EQ(lonely.begin_depth(1), lonely.end());
  EXPECT_EQ(lonely.edge_begin(), lonely.edge_end());
  EXPECT_EQ(lonely.numChild(), 0u);

  WordTrie words;
  std::ostringstream empty;
  words.write(empty);
  EXPECT_EQ(empty.str(), "=UNDEF\n");

  words.insert(std::vector<std::string>{"quorvel", "killTimeoutSec"}, ParameterValue(10));
  words.insert(std::vector<std::string>{"quorvel", "run", "mode"}, ParameterValue("production"));
  words.insert(std::vector<std::string>{"log4cplus"}, ParameterValue(true));
  std::ostringstream os;
  words.write(os);
  // Parents come before their children, and siblings appear in creation order. Nodes made only as
  // part of a path print as UNDEF, and the root's key is empty.
  EXPECT_EQ(os.str(),
            "=UNDEF\nquorvel.=UNDEF\nquorvel.killTimeoutSec.=10\nquorvel.run.=UNDEF\n"
            "quorvel.run.mode.=production\nlog4cplus.=true\n");
  EXPECT_EQ(words.begin_depth(2).key(), (std::vector<std::string>{"quorvel", "killTimeoutSec"}));
  EXPECT_EQ(words.begin_depth(3)->data(), ParameterValue("production"));
  EXPECT_EQ(words.begin_depth(4), words.end());
}

TEST(Trie, ShrinkEmptiesTablesToZeroBucketsAndGrowsAgainFromOne) {
  CharTrie trie;
  // Each of the ten children gets a child of its own, so that shrink has nested tables to work on.
  for (char c = 'a'; c <= 'j'; ++c) trie.insert(keyOf(std::string(1, c) + "x"), 1);
  EXPECT_EQ(trie.numBucket(), 16u);
  for (char c = 'a'; c <= 'h'; ++c) trie.erase(trie.find(c));
  trie.find('i').child()->clear();
  // Works on the whole trie, not just the root: two children are left in 2 buckets, the cleared
  // table of 'i' gives up its bucket, and 'j' keeps the one it uses.
  trie.shrink();
  EXPECT_EQ(trie.numBucket(), 2u);
  EXPECT_EQ(trie.find('i').child()->numBucket(), 0u);
  EXPECT_EQ(trie.find('j').child()->numBucket(), 1u);
  trie.find('i').child()->insert('y', 2);
  EXPECT_EQ(trie.find('i').child()->numBucket(), 1u);

  trie.clear();
  EXPECT_EQ(trie.numChild(), 0u);
  EXPECT_EQ(trie.numBucket(), 2u);  // clear keeps the buckets
  trie.shrink();
  EXPECT_EQ(trie.numBucket(), 0u);
  trie.insert('z', 1);
  EXPECT_EQ(trie.numBucket(), 1u);
}

TEST(Trie, ReserveMakesRoomAndNeverShrinks) {
  CharTrie none;
  none.reserve(0);
  // Reserving for zero children still makes one bucket, unlike default construction, which makes
  // none.
  EXPECT_EQ(none.numBucket(), 1u);
  CharTrie reserved(10);
  EXPECT_EQ(reserved.numBucket(), 16u);
  reserved.reserve(3);
  EXPECT_EQ(reserved.numBucket(), 16u);
  // 32 buckets would hold only 25 children, so room for 30 takes 64.
  reserved.reserve(30);
  EXPECT_EQ(reserved.numBucket(), 64u);
}

TEST(Trie, CopyTraversesInTheSameOrder) {
  CharTrie source;
  for (const char* key : {"zeta", "alpha", "alp", "beta", "q"}) source.insert(keyOf(key), 7);
  // Twenty children under "m" need 32 buckets, beyond the small tables that keep creation order.
  // The copy has to repeat the iteration order there too.
  for (int n = 0; n < 20; ++n) source.insert(keyOf(std::string("m") + static_cast<char>('A' + n)), n);
  const CharTrie copy(source);
  auto a = source.begin();
  auto b = copy.begin();
  for (; a != source.end() && b != copy.end(); ++a, ++b) {
    EXPECT_EQ(a.key(), b.key());
    EXPECT_EQ(a->data(), b->data());
  }
  // The loop ends with the shorter trie, so both iterators must have reached their ends for the
  // lengths to agree.
  EXPECT_EQ(a, source.end());
  EXPECT_EQ(b, copy.end());
}

TEST(Trie, AssignmentKeepsSharedSlotsAndCopiesTheRest) {
  CharTrie target;
  for (const char* key : {"a", "b", "c", "d"}) target.insert(keyOf(key), 1);
  CharTrie source;
  for (const char* key : {"d", "b", "e", "bx"}) source.insert(keyOf(key), 2);
  target = source;
  // The source's own order is "dbe". Assignment removes "a" and "c", updates the shared children
  // in place and appends the new one, so equal tries may iterate differently.
  EXPECT_EQ(childOrder(target), "bde");  // b and d keep their order, e comes after
  EXPECT_EQ(traverse(target), traverse(source));
  target = target;
  EXPECT_EQ(traverse(target), traverse(source));
}

// A long key makes a trie as deep as the key is long: far deeper than the
// call stack would allow one frame per level.
TEST(Trie, DeepTrieIsCopiedAssignedShrunkAndDestroyed) {
  const std::string key(200000, 'k');
  // Follows first children in a loop; recursion would fail here at 200000 levels.
  const auto depthOf = [](const CharTrie& trie) {
    std::size_t depth = 0;
    for (const CharTrie* node = &trie; node->numChild() != 0; node = node->edge_begin().child()) ++depth;
    return depth;
  };
  const auto leafOf = [&](CharTrie& trie) { return trie.fastFind(key.begin(), key.end()); };

  auto source = std::make_unique<CharTrie>();
  source->fastInsert(key.begin(), key.end(), 1);

  CharTrie copy(*source);
  ASSERT_NE(leafOf(copy), nullptr);
  EXPECT_EQ(leafOf(copy)->data(), 1);
  EXPECT_EQ(depthOf(copy), key.size());

  // Over a trie of the same shape, level by level.
  leafOf(copy)->data() = 2;
  copy = *source;
  EXPECT_EQ(leafOf(copy)->data(), 1);

  // Into an empty trie, which copies the whole missing subtree.
  CharTrie assigned;
  assigned = *source;
  EXPECT_EQ(depthOf(assigned), key.size());

  // A shallow trie over a deep one destroys the deep part.
  CharTrie shallow;
  shallow.fastInsert(key.begin(), key.begin() + 1, 3);
  copy = shallow;
  EXPECT_EQ(depthOf(copy), 1u);
  EXPECT_EQ(copy.edge_begin().child()->data(), 3);

  source->shrink();
  EXPECT_EQ(depthOf(*source), key.size());
  // The source goes first. Clearing the assigned trie afterwards works only if it owns its nodes.
  source.reset();
  assigned.clear();
  EXPECT_EQ(assigned.numChild(), 0u);
}

// Random operations on a trie and on a map of every node's key and data.
TEST(Trie, DifferentialAgainstAMap) {
  std::mt19937 random(20240607);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  auto randomKey = [&] {
    std::string key;
    const int length = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < length; ++i) {
      // The first letter is one of 40, enough for the root to outgrow the small tables. Later
      // letters are one of six, so keys often share a prefix and meet existing nodes.
      key += alphabet[random() % (i == 0 ? alphabet.size() : 6)];
    }
    return key;
  };
  CharTrie trie, other;
  TrieModel model, otherModel;

  for (int step = 0; step < 6000; ++step) {
    const std::string key = randomKey();
    // Never zero, so a stored value cannot be mistaken for the default of a node made on the way.
    const int value = step + 1;
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:  // path insertion
        ASSERT_EQ(trie.insert(keyOf(key), value).second, model.insert(key, value)) << key;
        break;
      case 3:  // overwrite through fastInsert
        // The value is written after the insertion because fastInsert leaves an existing node's
        // data alone.
        trie.fastInsert(key.begin(), key.end(), value).first->data() = value;
        model.overwrite(key, value);
        break;
      case 4:
      case 5:  // erase a subtree
        model.eraseSubtree(trie, key);
        break;
      case 6: {  // lookups
        const auto found = trie.find(keyOf(key));
        const auto expected = model.nodes().find(key);
        ASSERT_EQ(found != trie.end(), expected != model.nodes().end()) << key;
        if (expected != model.nodes().end()) ASSERT_EQ(found->data(), expected->second);
        break;
      }
      case 7:  // build up the other trie
        other.insert(keyOf(key), value);
        otherModel.insert(key, value);
        break;
      case 8:
        // About one step in 400 assigns, roughly 15 times in the run, which leaves the tries time
        // to drift apart in between.
        if (random() % 40 == 0) {  // assign one way or the other
          if (random() % 2) {
            trie = other;
            model = otherModel;
          } else {
            other = trie;
            otherModel = model;
          }
        }
        break;
      default:
        if (random() % 20 == 0) trie.shrink();
        break;
    }
  }
  EXPECT_EQ(traverse(trie), model.nodes());
  EXPECT_EQ(traverse(other), otherModel.nodes());
  const CharTrie copy(trie);
  EXPECT_EQ(traverse(copy), model.nodes());
  trie.shrink();
  EXPECT_EQ(traverse(trie), model.nodes());
}

namespace {

// Sends many keys to the same start slot, so probing and wrap-around matter.
struct WeakHash {
  // Yields only 0, 7 or 14, so the 60 possible keys share three start values, 20 keys each.
  std::size_t operator()(int key) const { return static_cast<std::size_t>(key % 3) * 7; }
};

}  // namespace

TEST(InternalHashMap, DifferentialWithCollidingKeys) {
  std::mt19937 random(7);
  InternalHashMap<int, int, WeakHash> table(0);
  std::map<int, int> model;
  for (int step = 0; step < 20000; ++step) {
    const int key = static_cast<int>(random() % 60);
    switch (random() % 5) {
      case 0:
      case 1: {
        const auto [slot, inserted] = table.insert(key, step);
        // Like the map's emplace, insert keeps the value of a key that is already there.
        ASSERT_EQ(inserted, model.emplace(key, step).second);
        ASSERT_EQ(table.keyAt(slot), key);
        break;
      }
      case 2:
        // For a missing key, find returns the bucket count, and eraseSlot has to accept that as
        // nothing to erase.
        table.eraseSlot(table.find(key));
        model.erase(key);
        break;
      case 3:
        if (random() % 50 == 0) table.shrink();
        break;
      default: {
        const unsigned int slot = table.find(key);
        ASSERT_EQ(slot != table.bucketCount(), model.count(key) == 1) << key << " at step " << step;
        if (slot != table.bucketCount()) ASSERT_EQ(table.valueAt(slot), model[key]);
      }
    }
    ASSERT_EQ(table.size(), model.size());
    // With eight entries or fewer this always holds; beyond that, there must be at least one
    // bucket per entry.
    ASSERT_LE(table.size(), std::max(table.bucketCount(), 8u));
  }
  std::map<int, int> contents;
  // nextUsed may return the slot it is given, so the step passes slot + 1 to move on. The bucket
  // count marks the end.
  for (unsigned int slot = table.nextUsed(0); slot < table.bucketCount(); slot = table.nextUsed(slot + 1)) {
    contents[table.keyAt(slot)] = table.valueAt(slot);
  }
  EXPECT_EQ(contents, model);
}
