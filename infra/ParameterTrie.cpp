/*
 * Stores parameter values in a trie whose path is the dot-separated words of a name, and loads and
 * prints them as name=value entries. splitInto cuts a name into words for every lookup and
 * insertion, and keyVectorToKeyString joins a path back into a name that splits the same way.
 * getParameter and setParameter reuse word vectors kept per thread, while read() parses each entry
 * with Parameter and then inserts it. A node can hold an undefined value, and printing and
 * conversion skip such nodes.
 */
#include <quorvel/ParameterTrie>

#include <cstring>
#include <sstream>
#include <string_view>

#include <log4cplus/helpers/property.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/EnvironmentReferences>
#include <quorvel/OS>
#include <quorvel/Parameter>
#include <quorvel/ParameterInfoDB>

QUORVEL_FILE_LOGGER(parameterTrieLogger, "quorvel.infra.ParameterTrie")

namespace Quorvel {
namespace {

// Whitespace may come before the '#'. A '#' after other text starts no comment and stays part of
// the entry.
bool blankOrComment(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && OS::isspace(line[i])) ++i;
  return i == line.size() || line[i] == '#';
}

std::string textOf(const ParameterValue& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace

// Overwrites words from the front and returns how many are in use. The vector never shrinks here,
// so words past the count may be left from a longer name and callers must respect the count.
// "a.b." gives a and b, "a..b" gives a, an empty word and b, and "." gives one empty word.
std::size_t ParameterTrie::splitInto(const char* name, std::vector<std::string>& words) {
  std::size_t count = 0;
  if (*name == '\0') return 0;
  for (const char* start = name;;) {
    const char* dot = std::strchr(start, '.');
    const char* end = dot != nullptr ? dot : start + std::strlen(start);
    // One final dot adds no word.
    if (dot == nullptr && *start == '\0') break;
    if (count == words.size()) words.emplace_back();
    words[count++].assign(start, end);
    if (dot == nullptr) break;
    start = dot + 1;
  }
  return count;
}

void ParameterTrie::keyStringToKeyVector(const char* name, std::vector<std::string>& words) {
  // The split finishes before the resize, which cuts off words left from an earlier, longer name.
  words.resize(splitInto(name, words));
}

void ParameterTrie::keyVectorToKeyString(const std::vector<std::string>& words, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) name += '.';
    name += words[i];
  }
  // The final dot protects a last word that would otherwise be lost when the name is read again.
  // The words "a" and "" give "a..", which splits back into both, while "a." would give only "a".
  // After a word ending in whitespace, the dot keeps the name trimming in Parameter from cutting
  // that whitespace.
  if (!words.empty() && (words.back().empty() || OS::isspace(words.back().back()))) name += '.';
}

std::pair<ParameterTrie::iterator, bool> ParameterTrie::insert(const std::string& name, const ParameterValue& value) {
  std::vector<std::string> words;
  keyStringToKeyVector(name.c_str(), words);
  return TrieType::insert(words, value);
}

ParameterTrie::const_iterator ParameterTrie::find(const std::string& name) const {
  std::vector<std::string> words;
  const std::size_t count = splitInto(name.c_str(), words);
  // The vector started empty, so it holds exactly the words of this name and can be the key as a
  // whole.
  QUORVEL_ASSERT_LOG(count == words.size(), parameterTrieLogger());
  return const_cast<ParameterTrie*>(this)->TrieType::find(words);
}

const ParameterTrie::TrieType* ParameterTrie::fastFind(const char* name) const {
  std::vector<std::string> words;
  return fastFind(name, words);
}

const ParameterTrie::TrieType* ParameterTrie::fastFind(const char* name, std::vector<std::string>& words) const {
  const std::size_t count = splitInto(name, words);
  // Only the first count words belong to this name; a reused vector may hold more.
  return TrieType::fastFind(words.cbegin(), words.cbegin() + static_cast<std::ptrdiff_t>(count));
}

void ParameterTrie::getParameter(const char* name, ParameterValue& value) const {
  // The hot read of every configuration: no iterator, and a split that
  // reuses its thread's words.
  thread_local std::vector<std::string> words;
  const TrieType* node = fastFind(name, words);
  if (node == nullptr) {
    // An unknown name gives an undefined value. A node that holds an undefined value gives the
    // same result, so the caller can't tell the two apart.
    value.clear();
  } else {
    value = node->data();
  }
}

bool ParameterTrie::setParameter(const char* name, const ParameterValue& value) {
  // The hot write of every leg information: no name string, no iterator
  // with its path and key, and a split that reuses its thread's words.
  thread_local std::vector<std::string> words;
  const std::size_t count = splitInto(name, words);
  const auto [node, created] = fastInsert(words.cbegin(), words.cbegin() + static_cast<std::ptrdiff_t>(count), value);
  // A new node already received the value from fastInsert; an existing one is overwritten here.
  if (!created) node->data() = value;
  return true;
}

std::istream& ParameterTrie::read(std::istream& is, char delimiter) { return read(is, nullptr, delimiter); }

std::istream& ParameterTrie::read(std::istream& is, const ParameterInfoDB& catalogue, char delimiter) {
  return read(is, &catalogue, delimiter);
}

// Both public overloads end here; without a catalogue each value takes the type its text suggests.
// An entry that can't be parsed, or whose name is too long, stops the read with the failed flag
// set, and the entries before it stay in the trie. An unknown name or a wrong type costs at most a
// warning and the value is still stored.
std::istream& ParameterTrie::read(std::istream& is, const ParameterInfoDB* catalogue, char delimiter) {
  const Logger& logger = parameterTrieLogger();
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(is, line, delimiter)) {
    // Blank and comment entries count too, so a reported number matches the position in the input.
    ++lineNumber;
    if (blankOrComment(line)) continue;

    Parameter parameter;
    const Parameter::InitResult result = catalogue != nullptr
                                             ? parameter.initFromText<ParameterInfo>(line.c_str(), *catalogue)
                                             : parameter.initFromText(line.c_str(), ParameterValue::UNDEF_TYPE);
    const char* name = parameter.getName();
    // Tested before the switch, so that an overlong name reaches neither the search for the
    // closest name nor the trie.
    if (result != Parameter::INIT_FAILED && std::strlen(name) > max_name_length) {
      QUORVEL_ERROR(logger, "parse error at line " << lineNumber << ". name longer than " << max_name_length
                                                   << " characters : " << std::string_view(name, 64) << "...");
      // This replaces the whole stream state, so an end-of-input flag set by an unterminated last
      // entry is dropped and the caller sees only the failure.
      is.clear(std::ios::failbit);
      return is;
    }
    switch (result) {
      case Parameter::INIT_FAILED:
        QUORVEL_ERROR(logger, "parse error at line " << lineNumber << ". failed to parse : " << line);
        is.clear(std::ios::failbit);
        return is;
      case Parameter::INIT_UNKNOWN_NAME:
        // The closest name costs an edit distance to every catalogued one:
        // only for a warning that is written.
        if (std::strncmp(name, "log4cplus", 9) != 0 && logger.isEnabledFor(WARN) &&
            logger.getChainedNumAppender() != 0) {
          std::string closest;
          const bool valid = ParameterInfoDB::getInstance().validateParamName(name, closest);
          QUORVEL_ASSERT_LOG(!valid, logger);
          QUORVEL_WARN(logger, "Unknown parameter : " << name << ". Closest known parameter : " << closest);
        }
        break;
      case Parameter::INIT_WRONG_TYPE: {
        ParameterInfo info;
        const bool declared = ParameterInfoDB::getInstance().retrieve(name, info);
        QUORVEL_ASSERT_LOG(declared, logger);
        QUORVEL_WARN(logger, "Parameter " << name << " with type "
                                          << ParameterValue::getTypeAsString(parameter.getValue().getType())
                                          << " has wrong type. Should be "
                                          << ParameterValue::getTypeAsString(info.getType()));
        break;
      }
      case Parameter::INIT_OK: break;
    }

    QUORVEL_ASSERT_LOG(parameter.getValue().defined(), logger);
    const auto [node, created] = insert(name, parameter.getValue());
    // The insertion leaves an existing node's value alone, so the old and new values can still be
    // compared here. A node that exists without a value is filled silently, since that is no
    // redefinition.
    if (!created) {
      // The same value again (an override that repeats the base) changes
      // nothing worth a warning.
      if (node->data().defined() && !(node->data() == parameter.getValue())) {
        QUORVEL_WARN(logger, "Parameter " << name << " redefined from " << node->data() << " to "
                                          << parameter.getValue());
      }
      node->data() = parameter.getValue();
    }
  }
  // The read that found the end set the failed flag; a fully read input
  // is a success.
  if (is.eof()) is.clear(is.rdstate() & ~std::ios::failbit);
  if (is.fail()) QUORVEL_ERROR(logger, "failed to load ParameterTrie");
  return is;
}

std::ostream& ParameterTrie::write(std::ostream& os) const { return write(os, '\n'); }

std::ostream& ParameterTrie::write(std::ostream& os, char separator) const {
  bool first = true;
  std::string name;
  for (auto it = begin(); it != end(); ++it) {
    if (!it->data().defined()) continue;
    // The separator goes between printed entries only, so skipped nodes leave no gap and nothing
    // follows the last entry.
    if (!first) os << separator;
    first = false;
    keyVectorToKeyString(it.key(), name);
    os << name << '=' << it->data();
  }
  return os;
}

// Stops at the first value that fails; values substituted before it keep their new text.
bool ParameterTrie::substituteEnvVarsInValues() {
  std::string substituted;
  for (auto it = begin(); it != end(); ++it) {
    ParameterValue& value = it->data();
    if (value.getType() != ParameterValue::STRING_TYPE) continue;
    const std::string text = textOf(value);
    if (!substituteEnvironmentReferences(text, substituted)) {
      QUORVEL_ERROR(parameterTrieLogger(), "failed to substitute environment variables in " << text);
      return false;
    }
    if (substituted != text) value = substituted;
  }
  return true;
}

void ParameterTrie::convertTo(log4cplus::helpers::Properties& properties) const {
  std::string name;
  for (auto it = begin(); it != end(); ++it) {
    if (!it->data().defined()) continue;
    keyVectorToKeyString(it.key(), name);
    // Properties hold text, so each value is handed over as it prints: a bool arrives as true or
    // false.
    properties.setProperty(name, textOf(it->data()));
  }
}

}  // namespace Quorvel
