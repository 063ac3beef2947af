// libFuzzer target: the properties reader.
//
// The input is properties text, read without the catalogue or, when its
// first byte is odd, with it. The read must fail exactly at a line that is
// no definition, and what was read must be written as text that reads back
// without error into the same names and values; a float comes back as the
// number its six written digits give, so from the second round on the
// written form must not change at all.
#include <quorvel/Logger>
#include <quorvel/ParameterInfoDB>
#include <quorvel/ParameterTrie>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvel;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether some line that is neither blank nor a comment has no "=" or a
// name too long (the parser sees each line only up to a NUL).
bool holdsAParseError(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto first = std::find_if_not(line.begin(), line.end(), isBlank);
    if (first == line.end() || *first == '#') continue;
    const std::string parsed = line.substr(0, line.find('\0'));
    const std::size_t equals = parsed.find('=');
    if (equals == std::string::npos) return true;
    const auto nameBegin = std::find_if_not(parsed.begin(), parsed.begin() + equals, isBlank);
    const auto nameEnd = std::find_if_not(parsed.rbegin() + (parsed.size() - equals), parsed.rend(), isBlank).base();
    if (nameEnd > nameBegin && static_cast<std::size_t>(nameEnd - nameBegin) > ParameterTrie::max_name_length) {
      return true;
    }
  }
  return false;
}

std::istream& read(ParameterTrie& trie, std::istream& in, bool withCatalogue) {
  return withCatalogue ? trie.read(in, ParameterInfoDB::getInstance(), '\n') : trie.read(in, '\n');
}

std::string writtenForm(const ParameterTrie& trie) {
  std::ostringstream out;
  trie.write(out);
  return out.str();
}

ParameterTrie readBack(const ParameterTrie& trie, bool withCatalogue) {
  ParameterTrie back;
  std::istringstream in(writtenForm(trie));
  check(!read(back, in, withCatalogue).fail());
  return back;
}

// The defined values by name (the order of a wide node's children depends
// on the order in which they were made).
std::map<std::string, ParameterValue> valuesOf(const ParameterTrie& trie) {
  std::map<std::string, ParameterValue> values;
  std::string name;
  for (auto it = trie.begin(); it != trie.end(); ++it) {
    if (!it->data().defined()) continue;
    ParameterTrie::keyVectorToKeyString(it.key(), name);
    check(values.emplace(name, it->data()).second);
  }
  return values;
}

bool sameUpToFloatDigits(const std::map<std::string, ParameterValue>& read,
                         const std::map<std::string, ParameterValue>& back) {
  if (read.size() != back.size()) return false;
  for (auto a = read.begin(), b = back.begin(); a != read.end(); ++a, ++b) {
    if (a->first != b->first) return false;
    if (a->second.getType() == ParameterValue::FLOAT_TYPE) {
      if (b->second.getType() != ParameterValue::FLOAT_TYPE && b->second.getType() != ParameterValue::INT_TYPE) {
        return false;
      }
    } else if (!(a->second == b->second)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Logger("quorvel").setLogLevel(FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool withCatalogue = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  ParameterTrie trie;
  std::istringstream in(text);
  check(read(trie, in, withCatalogue).fail() == holdsAParseError(text));
  check(!in.bad());

  ParameterTrie back = readBack(trie, withCatalogue);
  check(sameUpToFloatDigits(valuesOf(trie), valuesOf(back)));
  const std::map<std::string, ParameterValue> settled = valuesOf(back);
  check(valuesOf(readBack(back, withCatalogue)) == settled);

  // Without references, substitution succeeds and changes nothing.
  if (writtenForm(back).find("${") == std::string::npos) {
    check(back.substituteEnvVarsInValues());
    check(valuesOf(back) == settled);
  } else {
    back.substituteEnvVarsInValues();
  }
  return 0;
}
