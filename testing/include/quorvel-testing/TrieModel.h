// A std::map model of a Trie<char, int>: every node's key and data, for
// differential tests of the trie. Header-only, so fuzz targets use it too.
#pragma once

#include <map>
#include <string>

namespace Quorvel::Testing {

class TrieModel {
public:
  using Nodes = std::map<std::string, int>;

  // Path insertion: intermediate nodes get 0, the last node the value when
  // it is new. Answers whether it was new.
  bool insert(const std::string& key, int value) {
    addPath(key);
    return m_nodes.emplace(key, value).second;
  }
  void overwrite(const std::string& key, int value) {
    addPath(key);
    m_nodes[key] = value;
  }
  // Erases the key's subtree from the trie, when it is there, and from the model.
  template <class Trie>
  void eraseSubtree(Trie& trie, const std::string& key) {
    const std::string parentKey = key.substr(0, key.size() - 1);
    Trie* parent = trie.fastFind(parentKey.begin(), parentKey.end());
    if (parent != nullptr) parent->erase(parent->find(key.back()));
    for (auto it = m_nodes.lower_bound(key); it != m_nodes.end() && it->first.compare(0, key.size(), key) == 0;) {
      it = m_nodes.erase(it);
    }
  }
  const Nodes& nodes() const { return m_nodes; }

  // The trie's nodes in the same form; false when a node came twice or
  // before its parent.
  template <class Trie>
  static bool traverse(const Trie& trie, Nodes& out) {
    out.clear();
    for (auto it = trie.begin(); it != trie.end(); ++it) {
      const std::string key(it.key().begin(), it.key().end());
      if (it.depth() != key.size()) return false;
      if (!key.empty() && out.count(key.substr(0, key.size() - 1)) == 0) return false;
      if (!out.emplace(key, it->data()).second) return false;
    }
    return true;
  }

private:
  void addPath(const std::string& key) {
    for (std::size_t n = 1; n < key.size(); ++n) m_nodes.emplace(key.substr(0, n), 0);
  }

  Nodes m_nodes{{"", 0}};
};

}  // namespace Quorvel::Testing
