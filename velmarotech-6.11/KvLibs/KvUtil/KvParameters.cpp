#include "KvParameters.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvBlockCache.h"
#include "KvByteSet.h"
#include "KvException.h"
#include "KvOutputStream.h"
#include "KvStreamCursor.h"
#include "KvTextPieces.h"
#include "KvWhiteSpace.h"

QUORVEL_FILE_LOGGER(parametersLogger, "quorvel.kv.KvParameters")

namespace {

using Guard = std::lock_guard<KvRecursiveLock>;

bool isBlank(char c) { return kvIsWhiteSpace(static_cast<unsigned char>(c)); }

// The text without SP, HT, CR and LF at both ends.
// A view: look-ups by name copy nothing.
std::string_view trimmed(const char* text) {
  const char* end = text + std::strlen(text);
  while (text < end && isBlank(*text)) ++text;
  while (end > text && isBlank(end[-1])) --end;
  return {text, static_cast<std::size_t>(end - text)};
}

// The view holds no zero byte: it is a part of a C string. Names hold
// none either (parsed and set names end at their first), so a length that
// differs settles it without comparing.
bool sameNameNoCase(const KvConstString& a, std::string_view b) {
  if (a.length() != b.size()) return false;
  return b.empty() || strncasecmp(a.c_str(), b.data(), b.size()) == 0;
}

}  // namespace

// One call of parse: collects the names and values of the parameters in a
// bounded work area, each ended by a terminator, and adds an item as each
// parameter completes.
class KvParametersParser {
public:
  KvParametersParser(KvParameters& list, KvInputStream& stream)
      : m_List(list), m_Sets(sSets(list.m_Separator, m_OwnSets)), m_Cursor(stream) {}
  KvParametersParser(KvParameters& list, const char* text, unsigned length)
      : m_List(list), m_Sets(sSets(list.m_Separator, m_OwnSets)), m_Cursor(text, length) {}

  void run() {
    for (;;) {
      const Taken taken = takePlain();
      if (taken == Taken::kLast) return;
      if (taken == Taken::kMore) continue;
      requireRoom();
      m_Cursor.mark();
      const int c = m_Cursor.read();
      if (c == -1) return completeAtEnd();
      if (c == '\r') continue;
      if (c == '"') {
        if (!copyQuoted()) return completeAtEnd();
      } else if (c == '=' && !m_bValue) {
        endPart();
        m_bValue = true;
        m_ValueStart = m_Used;
      } else if (c == ',') {
        m_Cursor.reset();  // the caller's separator of header values
        if (m_Used != 0) completeAtEnd();
        return;
      } else if (c == '\n') {
        m_Cursor.mark();
        const int next = m_Cursor.read();
        if (next == ' ' || next == '\t') continue;  // a folded line
        if (next != -1) m_Cursor.reset();
        return completeAtEnd();
      } else if (isSeparator(c)) {
        completeAtSeparator();
      } else {
        put(static_cast<char>(c));
        if (c == '\0') m_bZeroSeen = true;
        // The plain bytes after it, at once.
        m_Used += m_Cursor.readRun(m_Sets.m_Stops, m_Area + m_Used, kWorkArea - m_Used);
      }
    }
  }

private:
  static constexpr unsigned kWorkArea = 1024;
  // The bytes the loop above treats one by one, besides the separators.
  static constexpr const char* kSpecial = "\r\"=,\n";

  struct Sets {
    // The runs stop at zero bytes too: the parser notes that it saw one.
    explicit Sets(const char* separators)
        : m_Separators(separators),
          m_Stops(separators, kSpecial, KvByteSet::WithZero{}),
          m_bPlainSeparators(!anyOf(m_Separators, kSpecial)) {}
    static bool anyOf(const KvByteSet& set, const char* bytes) {
      for (; *bytes != '\0'; ++bytes) {
        if (set.contains(static_cast<unsigned char>(*bytes))) return true;
      }
      return false;
    }
    const KvByteSet m_Separators;
    const KvByteSet m_Stops;
    // A separator that is also special to the loop means what the loop
    // makes of it: such lists are not taken in place.
    const bool m_bPlainSeparators;
  };
  // The usual ";" lists share sets made once; others make their own.
  static const Sets& sSets(const std::string& separator, std::optional<Sets>& own) {
    static const Sets semicolon(";");
    if (separator.size() == 1 && separator[0] == ';') return semicolon;
    return own.emplace(separator.c_str());
  }

  void requireRoom() const {
    if (m_Used >= kWorkArea) KvException::sThrow("KvParameters - Buffer overflow");
  }
  void put(char c) {
    requireRoom();
    m_Area[m_Used++] = c;
  }
  void endPart() { put('\0'); }
  void putQuoted(int c) {
    put(static_cast<char>(c));
    if (c == '\0') m_bZeroSeen = true;
  }

  bool isSeparator(int c) const { return m_Sets.m_Separators.contains(c); }

  // A quoted string with both quotes; separators, "=" and "," inside are
  // data and a backslash takes the next byte. False when the input ended
  // inside it.
  bool copyQuoted() {
    put('"');
    for (;;) {
      int c = m_Cursor.read();
      if (c == -1) return false;
      putQuoted(c);
      if (c == '"') return true;
      if (c == '\\') {
        c = m_Cursor.read();
        if (c == -1) return false;
        putQuoted(c);
      }
    }
  }

  char* name() { return m_Area + m_NameStart; }
  char* value() { return m_Area + m_ValueStart; }

  struct Part {
    const char* text;
    unsigned length;
  };

  // The part from start up to the terminator at end, trimmed where it lies.
  // A part reads up to its first zero byte, which the terminator is unless
  // the text held one.
  Part trimmedPart(unsigned start, unsigned end) {
    return trimmedPart(m_Area + start, m_bZeroSeen ? std::strlen(m_Area + start) : end - start);
  }
  static Part trimmedPart(char* part, std::size_t length) {
    char* end = part + length;
    while (part < end && isBlank(*part)) ++part;
    while (end > part && isBlank(end[-1])) --end;
    *end = '\0';
    return {part, static_cast<unsigned>(end - part)};
  }

  void add(Part name, Part value) { m_List.addFront(name.text, name.length, value.text, value.length); }

  enum class Taken { kNone, kMore, kLast };

  // Most parameters are plain bytes up to a separator, a comma, a line end
  // or the end: such a one, at the start of a part, is taken from the bytes
  // where they lie, with the item, the work area's count and the stream
  // position that the loop would give. Anything else (quotes, folds, stray
  // CRs, zero bytes, a part the loop refuses, room that may run out) is
  // left to the loop, nothing read: kNone. kLast when the list ends.
  Taken takePlain() {
    const unsigned char* data = nullptr;
    unsigned left = 0;
    if (m_Used != m_NameStart || m_bValue || !m_Sets.m_bPlainSeparators || !m_Cursor.rest(data, left)) {
      return Taken::kNone;
    }
    const KvByteSet& stops = m_Sets.m_Stops;
    const unsigned nameLength = stops.find(data, left);
    unsigned end = nameLength;
    const bool hasValue = end < left && data[end] == '=';
    if (hasValue) {
      // Later "=" are data of the value.
      do {
        ++end;
        end += stops.find(data + end, left - end);
      } while (end < left && data[end] == '=');
    }
    // The loop keeps each byte and one terminator per part in the area.
    if (m_Used + end + 1 >= kWorkArea) return Taken::kNone;
    const auto* text = reinterpret_cast<const char*>(data);
    const Part name = trimmedView(text, nameLength);
    const Part value = hasValue ? trimmedView(text + nameLength + 1, end - nameLength - 1) : Part{"", 0};
    const unsigned lineEnd = pastLineEnd(data, end, left);
    if (end < left && data[end] != ',' && lineEnd == end) {
      if (!m_Sets.m_Separators.contains(data[end])) return Taken::kNone;
      if (!hasValue && name.length == 0) return Taken::kNone;  // the loop's error
      add(name, value);
      m_Used += end + 1;
      m_NameStart = m_Used;
      m_Cursor.advance(end + 1);
      return Taken::kMore;
    }
    // The end, a line end or a comma the caller reads: the loop's
    // completeAtEnd.
    if (hasValue && (nameLength == 0 || end == nameLength + 1)) return Taken::kNone;  // the loop's error
    const bool atComma = end < left && data[end] == ',';
    if (!atComma || m_Used != 0 || end != 0) add(name, value);
    if (lineEnd != 0) m_Cursor.advance(lineEnd);
    m_Cursor.mark();
    return Taken::kLast;
  }
  // Past a line end (CR LF, or LF alone) at end that no fold follows; end
  // itself when there is none.
  static unsigned pastLineEnd(const unsigned char* data, unsigned end, unsigned left) {
    unsigned at = end;
    if (at < left && data[at] == '\r') ++at;
    if (at == left || data[at] != '\n') return end;
    ++at;
    if (at < left && (data[at] == ' ' || data[at] == '\t')) return end;
    return at;
  }
  // Trimmed as trimmedPart does, without writing.
  static Part trimmedView(const char* part, unsigned length) {
    const char* end = part + length;
    while (part < end && isBlank(*part)) ++part;
    while (end > part && isBlank(end[-1])) --end;
    return {part, static_cast<unsigned>(end - part)};
  }

  // Where the name's terminator is, once the part after it is ended too.
  unsigned nameEnd() const { return m_bValue ? m_ValueStart - 1 : m_Used - 1; }

  void completeAtSeparator() {
    endPart();
    const Part trimmedName = trimmedPart(m_NameStart, nameEnd());
    if (m_bValue) {
      add(trimmedName, trimmedPart(m_ValueStart, m_Used - 1));
    } else {
      if (trimmedName.length == 0) KvException::sThrow("Invalid Parameter\n");
      add(trimmedName, {"", 0});
    }
    m_bValue = false;
    m_NameStart = m_Used;
  }

  void completeAtEnd() {
    endPart();
    if (m_bValue) {
      if (*name() == '\0' || *value() == '\0') KvException::sThrow("Parameter doesn't have Key/Value pair\n");
      add(trimmedPart(m_NameStart, nameEnd()), trimmedPart(m_ValueStart, m_Used - 1));
    } else {
      add(trimmedPart(m_NameStart, nameEnd()), {"", 0});
    }
  }

  KvParameters& m_List;
  std::optional<Sets> m_OwnSets;
  const Sets& m_Sets;
  KvStreamCursor m_Cursor;
  char m_Area[kWorkArea];
  unsigned m_Used = 0;
  unsigned m_NameStart = 0;
  unsigned m_ValueStart = 0;
  bool m_bValue = false;
  bool m_bZeroSeen = false;
};

KvParameters::KvParameters(const char* text, const char* separator)
    : m_Separator(separator != nullptr ? separator : "") {
  parse(text);
}

KvParameters::KvParameters(const KvParameters& other) : KvObject(other), m_Separator(other.m_Separator) {
  Quorvel::TraceScope scope(parametersLogger(), "KvParameters copy ctor");
  Guard guard(other.m_Lock);
  mCopyItems(other);
}

KvParameters::~KvParameters() { mClear(); }

// The copy holds the items in the other order, as it always has.
void KvParameters::mCopyItems(const KvParameters& other) {
  for (unsigned i = other.m_Count; i-- != 0;) {
    const Item& item = other.m_pItems[i];
    addFront(item.m_Name.c_str(), item.m_Name.length(), item.m_Value.c_str(), item.m_Value.length());
  }
}

void KvParameters::addFront(const char* name, const char* value) {
  addFront(name, name != nullptr ? static_cast<unsigned>(std::strlen(name)) : 0, value,
           value != nullptr ? static_cast<unsigned>(std::strlen(value)) : 0);
}

void KvParameters::addFront(const char* name, unsigned nameLength, const char* value, unsigned valueLength) {
  if (m_Count == m_Capacity) mGrow();
  new (&m_pItems[m_Count]) Item(name, nameLength, value, valueLength);
  ++m_Count;
}

void KvParameters::mGrow() {
  const unsigned capacity = m_Capacity * 2;
  // From the thread's lists like the list itself: no trip to the heap.
  auto* grown = static_cast<Item*>(KvBlockCache::sAllocate(capacity * sizeof(Item)));
  for (unsigned i = 0; i < m_Count; ++i) {
    const Item& item = m_pItems[i];
    new (&grown[i]) Item(item.m_Name.c_str(), item.m_Name.length(), item.m_Value.c_str(), item.m_Value.length());
    item.~Item();
  }
  mFreeStorage();
  m_pItems = grown;
  m_Capacity = capacity;
}

void KvParameters::mFreeStorage() {
  if (m_pItems != reinterpret_cast<Item*>(m_Inline)) KvBlockCache::sRelease(m_pItems, m_Capacity * sizeof(Item));
  m_pItems = reinterpret_cast<Item*>(m_Inline);
  m_Capacity = kInline;
}

KvParameters::Item* KvParameters::mFind(std::string_view name) const {
  for (unsigned i = m_Count; i-- != 0;) {
    if (sameNameNoCase(m_pItems[i].m_Name, name)) return &m_pItems[i];
  }
  return nullptr;
}

void KvParameters::mClear() {
  for (unsigned i = 0; i < m_Count; ++i) m_pItems[i].~Item();
  m_Count = 0;
  mFreeStorage();
}

void KvParameters::parse(KvInputStream& stream) {
  KvParametersParser(*this, stream).run();
}

void KvParameters::parse(const char* text) {
  if (text == nullptr) text = "";
  KvParametersParser(*this, text, static_cast<unsigned>(std::strlen(text))).run();
}

void KvParameters::parse(const char* text, unsigned length) { KvParametersParser(*this, text, length).run(); }

void KvParameters::setValue(const char* name, const char* value) {
  Quorvel::TraceScope scope(parametersLogger(), "KvParameters::setValue");
  if (value == nullptr || name == nullptr || *name == '\0') return;
  const std::string trimmedName(trimmed(name));
  const std::string trimmedValue(trimmed(value));
  Guard guard(m_Lock);
  if (Item* item = mFind(trimmedName)) {
    item->m_Value = trimmedValue.c_str();
  } else {
    addFront(trimmedName.c_str(), trimmedValue.c_str());
  }
}

void KvParameters::removeValue(const char* name) { removeValues({name}); }

void KvParameters::removeValues(std::initializer_list<const char*> names) {
  Guard guard(m_Lock);
  for (const char* name : names) {
    if (name != nullptr && *name != '\0') mRemove(trimmed(name));
  }
}

void KvParameters::mRemove(std::string_view trimmedName) {
  Item* item = mFind(trimmedName);
  if (item == nullptr) return;
  // The newer items move down one place, in their order.
  for (Item* last = &m_pItems[m_Count - 1]; item != last; ++item) {
    const Item& next = item[1];
    item->m_Name.assign(next.m_Name.c_str(), next.m_Name.length(), KvConstString::Untraced{});
    item->m_Value.assign(next.m_Value.c_str(), next.m_Value.length(), KvConstString::Untraced{});
  }
  m_pItems[--m_Count].~Item();
}

bool KvParameters::isPresent(const char* name) const {
  if (name == nullptr || *name == '\0') return false;
  Guard guard(m_Lock);
  return mFind(trimmed(name)) != nullptr;
}

KvString KvParameters::getValue(const char* name) const {
  if (name == nullptr) return {};
  Guard guard(m_Lock);
  const Item* item = mFind(trimmed(name));
  return item != nullptr ? KvString(item->m_Value.c_str(), item->m_Value.length()) : KvString();
}

KvString KvParameters::getString() const {
  KvString text = KvString::sWithCapacity(80);
  Guard guard(m_Lock);
  bool first = true;
  for (unsigned i = m_Count; i-- != 0;) {
    const Item* item = &m_pItems[i];
    // A trailing separator leaves a nameless item; writing it would give
    // two separators in a row, which do not read again.
    if (item->m_Name.empty() && item->m_Value.empty()) continue;
    if (!first) text.append(m_Separator.c_str());
    first = false;
    text.append(item->m_Name);
    if (!item->m_Value.empty()) text.append("=").append(item->m_Value);
  }
  return text;
}

// The text of getString, written piece by piece without building it.
void KvParameters::serialize(KvOutputStream& stream) const {
  Guard guard(m_Lock);
  // Item texts and separators are written by their lengths: parsed parts end
  // at their first zero byte and set texts are C strings, so they hold none.
  KvTextPieces text(stream);
  bool first = true;
  for (unsigned i = m_Count; i-- != 0;) {
    const Item* item = &m_pItems[i];
    if (item->m_Name.empty() && item->m_Value.empty()) continue;
    if (!first) text.append(m_Separator);
    first = false;
    text.append(item->m_Name);
    if (!item->m_Value.empty()) {
      text.append("=", 1);
      text.append(item->m_Value);
    }
  }
  text.flush();
}

void KvParameters::clear() {
  Guard guard(m_Lock);
  mClear();
}
