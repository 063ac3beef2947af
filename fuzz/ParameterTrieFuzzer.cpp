// libFuzzer target: the configuration text parser and the trie.
//
// The first byte picks the test: parse the rest as a value or parameter
// text, or run the rest as trie operations against a std::map of every
// node. A broken invariant traps.
#include <quorvel/Parameter>
#include <quorvel/ParameterValue>
#include <quorvel/Trie>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel-testing/TrieModel.h"

using namespace Quorvel;
using Quorvel::Testing::TrieModel;

namespace {

// Traps instead of using assert, so the checks also hold in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string textOf(const ParameterValue& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// The first byte carries both settings: its remainder by 6 is the requested type, and the parity
// of its quotient is the trim flag. Byte 7 gives type 1 with trimming.
void fuzzValue(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const auto requested = static_cast<ParameterValue::Type>(data[0] % 6);
  const bool trim = (data[0] / 6) % 2 != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.find('\0') != std::string::npos) return;

  ParameterValue value;
  value.initFromText(text.c_str(), requested, trim);
  // An undefined value means the text did not fit the requested type. UNDEF_TYPE leaves the choice
  // of type to the parser, which must then find one for any text.
  check(!value.defined() || requested == ParameterValue::UNDEF_TYPE || value.getType() == requested);
  check(value.getType() != ParameterValue::LONG_TYPE);
  if (requested == ParameterValue::STRING_TYPE) check(value.getType() == ParameterValue::STRING_TYPE);
  if (requested == ParameterValue::UNDEF_TYPE) check(value.defined());
  if (!trim && value.getType() == ParameterValue::STRING_TYPE) check(textOf(value) == text);

  // Integers and truth values read back as themselves.
  if (value.getType() == ParameterValue::INT_TYPE || value.getType() == ParameterValue::BOOL_TYPE) {
    // The type is left open here, so the printed form alone must lead back to the same type and
    // value.
    ParameterValue again;
    again.initFromText(textOf(value).c_str(), ParameterValue::UNDEF_TYPE, true);
    check(again == value);
  }

  Parameter parameter;
  const Parameter::InitResult result = parameter.initFromText(text.c_str(), requested);
  check(result == Parameter::INIT_FAILED || result == Parameter::INIT_OK || result == Parameter::INIT_WRONG_TYPE);
  // Only a missing "=" may give INIT_FAILED; a value that does not suit the type must be reported
  // in another way.
  check((result == Parameter::INIT_FAILED) == (text.find('=') == std::string::npos));
}

// Keys are 1 to 3 characters; the first of 40, so that tables grow past
// linear search and hash, the others of 4.
void fuzzTrie(const std::uint8_t* data, std::size_t size) {
  using CharTrie = Trie<char, int>;
  // The second pair is filled by operation 4 alone and serves as the source of the assignment in
  // operation 5.
  CharTrie trie, other;
  TrieModel model, otherModel;
  int value = 0;
  // Each operation takes two bytes, and an odd last byte is ignored. Writing at + 1 < size avoids
  // the wrap of size - 1 when size is 0.
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    const std::uint8_t op = data[at];
    const std::uint8_t k = data[at + 1];
    std::string key(1, static_cast<char>('0' + k % 40));
    // Bits 3-4 and 5-6 of k choose the further characters. With op 0x20 and k 43, the key is "3"
    // (43 % 40 = 3) plus two characters, both "b", giving "3bb".
    for (unsigned n = 0; n < (op >> 4) % 3; ++n) key += static_cast<char>('a' + ((k >> (2 * n + 3)) & 3));
    // A new value for each operation lets a stale or misplaced one show up in the comparison.
    ++value;
    switch (op % 8) {
      case 0:
      case 1:
        check(trie.insert(std::vector<char>(key.begin(), key.end()), value).second == model.insert(key, value));
        break;
      case 2:
        model.eraseSubtree(trie, key);
        break;
      case 3: {
        const CharTrie* node = trie.fastFind(key.begin(), key.end());
        // The model holds inner nodes as well, so a key that was only ever a prefix of an inserted
        // one must also be found.
        const auto expected = model.nodes().find(key);
        check((node != nullptr) == (expected != model.nodes().end()));
        if (node != nullptr) check(node->data() == expected->second);
        break;
      }
      case 4:
        other.insert(std::vector<char>(key.begin(), key.end()), value);
        otherModel.insert(key, value);
        break;
      case 5:
        // Later operations change trie but not other, so a copy that shared nodes could show up
        // when other is assigned again.
        trie = other;
        model = otherModel;
        break;
      case 6:
        // The model is left alone, because shrinking must not change any key or value.
        trie.shrink();
        break;
      default:
        // Writing through the returned node replaces the value even where the key already existed,
        // which is what overwrite mirrors.
        trie.fastInsert(key.begin(), key.end(), value).first->data() = value;
        model.overwrite(key, value);
    }
  }
  TrieModel::Nodes seen;
  // Operations check only their own results; this full comparison catches damage to nodes they did
  // not look at.
  check(TrieModel::traverse(trie, seen) && seen == model.nodes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    fuzzValue(data + 1, size - 1);
  } else {
    fuzzTrie(data + 1, size - 1);
  }
  return 0;
}
