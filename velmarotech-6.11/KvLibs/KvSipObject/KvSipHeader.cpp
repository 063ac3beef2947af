#include "KvSipHeader.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvByteArrayInputStream.h"
#include "KvSipParseError.h"
#include "KvSipText.h"
#include "KvTextPieces.h"
#include "KvSipUnknownHeader.h"
#include "KvStreamTokenizer.h"
#include "KvWhiteSpace.h"

QUORVEL_FILE_LOGGER(sipHeaderLogger, "quorvel.kv.KvSipHeader")

const char KvSipHeader::sWhiteSpace[] = " \t\r\n";
const char KvSipHeader::sTagToken[] = "tag";
const char KvSipHeader::sQToken[] = "q";
const char KvSipHeader::sSIP[] = "SIP";
const char KvSipHeader::sUDP[] = "UDP";
const char KvSipHeader::sTCP[] = "TCP";

namespace {

// Most header lines fit; a longer one grows the line.
constexpr unsigned kLineReserve = 1024;

unsigned char foldLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

template <class Word>
Word loadWord(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether the first count bytes are the same. Header names are mostly of 4
// to 16 bytes: compared by two overlapping words each, without a call.
bool sameBytes(const char* left, const char* right, std::size_t count) {
  if (count >= sizeof(uint64_t) && count <= 2 * sizeof(uint64_t)) {
    const std::size_t last = count - sizeof(uint64_t);
    return loadWord<uint64_t>(left) == loadWord<uint64_t>(right) &&
           loadWord<uint64_t>(left + last) == loadWord<uint64_t>(right + last);
  }
  if (count >= sizeof(uint32_t) && count < sizeof(uint64_t)) {
    const std::size_t last = count - sizeof(uint32_t);
    return loadWord<uint32_t>(left) == loadWord<uint32_t>(right) &&
           loadWord<uint32_t>(left + last) == loadWord<uint32_t>(right + last);
  }
  return std::memcmp(left, right, count) == 0;
}

// The registry, in buckets by name length and folded first letter: a look-up
// compares the few names of its bucket, without hashing or copying the name.
class HeaderConstructors {
public:
  // The first registration of a name wins.
  void add(const char* name, KvSipHeader::Constructor constructor) {
    if (find(name) == nullptr) m_Buckets[bucketOf(name)].push_back({name, std::strlen(name), constructor});
  }
  // The name holds no zero byte.
  KvSipHeader::Constructor find(std::string_view name) const {
    for (const Entry& entry : m_Buckets[bucketOf(name)]) {
      if (entry.length == name.size() && sameName(entry.name, name)) return entry.constructor;
    }
    return nullptr;
  }

private:
  struct Entry {
    const char* name;
    std::size_t length;
    KvSipHeader::Constructor constructor;
  };
  static constexpr unsigned kBuckets = 32 * 32;
  static unsigned bucketOf(std::string_view name) {
    const char first = name.empty() ? '\0' : name[0];
    return static_cast<unsigned>((name.size() & 31) << 5 | (foldLetter(first) & 31));
  }
  // Of the same length. Names mostly come spelled as registered: one
  // comparison of the bytes, then letter case folded.
  static bool sameName(const char* entry, std::string_view name) {
    if (name.empty() || sameBytes(entry, name.data(), name.size())) return true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (foldLetter(entry[i]) != foldLetter(name[i])) return false;
    }
    return true;
  }

  std::vector<Entry> m_Buckets[kBuckets];
};

// Made on first use, so registrations from any library's load find it ready.
HeaderConstructors& headerConstructors() {
  static HeaderConstructors constructors;
  return constructors;
}

// The header line with its continuation lines: CRs dropped, each fold (LF
// and the space or tab after it) read as one space, ended by CR LF.
std::string collectLine(KvInputStream& stream) {
  std::string line;
  line.reserve(kLineReserve);
  for (int c = stream.read(); c != -1; c = stream.read()) {
    if (c == '\r') continue;
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    stream.mark(1);
    const int next = stream.read();
    if (next != ' ' && next != '\t') {
      stream.reset();
      break;
    }
    line.push_back(' ');
  }
  line.append("\r\n");
  return line;
}

// The stream over one header line with its continuation lines. A line held
// in a byte array that ends in CR LF, has no other CR and no fold reads the
// same as its collected copy: then it is read in place, through a stream the
// thread keeps for it (a header read within another one gets its own).
// Otherwise the line is collected, CRs dropped, each fold read as one space.
// A line without a colon names no header; a zero byte is refused, once the
// whole line is read, rather than ending a value early.
class HeaderLine {
public:
  explicit HeaderLine(KvInputStream& stream) {
    if (!readInPlace(stream)) {
      const std::string line = collectLine(stream);
      if (line.find(':') == std::string::npos) KvSipParseError::sThrow("Header token expected");
      if (line.find('\0') != std::string::npos) KvSipParseError::sThrow("Zero byte in header line");
      m_Own = kvSipTextStream(line.c_str());
    }
  }
  ~HeaderLine() {
    if (m_pShared == nullptr) return;
    m_pShared->dropArray();
    m_pSlot->busy = false;
  }
  HeaderLine(const HeaderLine&) = delete;
  HeaderLine& operator=(const HeaderLine&) = delete;

  KvInputStream& operator*() const { return m_pShared != nullptr ? *m_pShared : *m_Own; }
  // For a line read in place: its stream, of the byte-array type itself
  // (null when collected), its bytes and the offset of its first colon.
  KvByteArrayInputStream* inPlace() const { return m_pInPlace; }
  const unsigned char* bytes() const { return m_pBytes; }
  unsigned colon() const { return m_Colon; }

private:
  struct Slot {
    KvHandle<KvByteArrayInputStream> stream{new KvByteArrayInputStream(nullptr, 0, 0)};
    bool busy = false;
  };
  // The pointer needs no initialisation guard: one look-up of the thread's
  // storage per line once the slot is made.
  static Slot& sharedSlot() {
    thread_local Slot* current = nullptr;
    if (current == nullptr) current = &madeSlot();
    return *current;
  }
  static Slot& madeSlot() {
    thread_local Slot slot;
    return slot;
  }

  bool readInPlace(KvInputStream& stream) {
    // The exact class: a test of the type's identity, cheaper than a cast
    // through the hierarchy; a stream of another class is collected.
    // Its steps are then called directly, not through the table.
    if (typeid(stream) != typeid(KvByteArrayInputStream)) return false;
    auto* bytes = static_cast<KvByteArrayInputStream*>(&stream);
    const unsigned char* data = nullptr;
    unsigned length = 0;
    bytes->KvByteArrayInputStream::peekBuffer(data, length);
    const auto* end = static_cast<const unsigned char*>(std::memchr(data, '\n', length));
    if (end == nullptr || end == data) return false;
    const auto size = static_cast<unsigned>(end - data) + 1;
    if (size < length && (data[size] == ' ' || data[size] == '\t')) return false;
    if (end[-1] != '\r' || std::memchr(data, '\r', size - 2) != nullptr) return false;
    const auto* colon = static_cast<const unsigned char*>(std::memchr(data, ':', size));
    const bool named = colon != nullptr;
    const bool zero = std::memchr(data, '\0', size) != nullptr;
    if (!named || zero) {
      // Consumed like a collected line; the slot is left free.
      bytes->KvByteArrayInputStream::skip(size);
      bytes->KvByteArrayInputStream::mark(1);
      KvSipParseError::sThrow(!named ? "Header token expected" : "Zero byte in header line");
    }
    Slot& slot = sharedSlot();
    if (slot.busy) {
      // A split part is of the byte-array type itself.
      m_Own = bytes->split(size);
      m_pInPlace = static_cast<KvByteArrayInputStream*>(m_Own.get());
    } else {
      // The message's stream outlives the line: no count on its bytes.
      bytes->lendInto(*slot.stream, size);
      slot.busy = true;
      m_pShared = slot.stream.get();
      m_pSlot = &slot;
      m_pInPlace = m_pShared;
    }
    bytes->KvByteArrayInputStream::mark(1);
    m_pBytes = data;
    m_Colon = static_cast<unsigned>(colon - data);
    return true;
  }

  KvHandle<KvInputStream> m_Own;
  KvByteArrayInputStream* m_pShared = nullptr;
  Slot* m_pSlot = nullptr;
  KvByteArrayInputStream* m_pInPlace = nullptr;
  const unsigned char* m_pBytes = nullptr;
  unsigned m_Colon = 0;
};

// The steps of a line read in place, called directly.
class DirectLine {
public:
  explicit DirectLine(KvByteArrayInputStream& line) : m_Line(line) {}
  unsigned skip(unsigned count) { return m_Line.KvByteArrayInputStream::skip(count); }
  void mark(unsigned limit) { m_Line.KvByteArrayInputStream::mark(limit); }

private:
  KvByteArrayInputStream& m_Line;
};

// The name before the colon at offset colon of the line's bytes, trimmed,
// where it lies; the colon is left unread, position and mark where the
// tokenizer would leave them: the mark at the name's first byte.
template <class Line>
std::string_view headerLineNameBefore(Line& line, const unsigned char* data, unsigned colon) {
  unsigned white = 0;
  while (white < colon && kvIsWhiteSpace(data[white])) ++white;
  const unsigned count = colon - white;
  line.skip(white);
  line.mark(std::numeric_limits<unsigned>::max());
  line.skip(count);
  unsigned kept = count;
  while (kept > 0 && kvIsWhiteSpace(data[white + kept - 1])) --kept;
  return {reinterpret_cast<const char*>(data + white), kept};
}

// The same for a line held in memory, its colon looked for. False, with
// nothing read, for a line not in memory or without a colon.
bool headerLineNameInPlace(KvInputStream& line, std::string_view& name) {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!line.peekBuffer(data, length)) return false;
  unsigned white = 0;
  while (white < length && kvIsWhiteSpace(data[white])) ++white;
  const auto* colon = static_cast<const unsigned char*>(std::memchr(data + white, ':', length - white));
  if (colon == nullptr) return false;
  name = headerLineNameBefore(line, data, static_cast<unsigned>(colon - data));
  return true;
}

KvString nameString(std::string_view name) {
  const char* text = name.empty() ? nullptr : name.data();
  const auto length = static_cast<unsigned>(name.size());
  return KvString(KvStringBuffer::sCreate(text, length, length + 1));
}

// The name up to the colon, trimmed; the colon is left unread.
KvString headerLineName(KvInputStream& line) {
  std::string_view name;
  if (headerLineNameInPlace(line, name)) return nameString(name);
  KvString token = KvStreamTokenizer::sGetToken(line, ":");
  token.trim();
  return token;
}

}  // namespace

int KvSipHeader::compare(const char* left, const char* right) {
  auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  for (;; ++left, ++right) {
    const int difference = fold(*left) - fold(*right);
    if (difference != 0 || *left == '\0') return difference;
  }
}

void KvSipHeader::sAddConstructor(const char* name, Constructor constructor) {
  Quorvel::TraceScope scope(sipHeaderLogger(), "KvSipHeader::sAddConstructor");
  if (sipHeaderLogger().isEnabledFor(Quorvel::TRACE)) {
    QUORVEL_LOG(sipHeaderLogger(), Quorvel::TRACE, "pToken = \"" << name << "\"");
  }
  headerConstructors().add(name, constructor);
}

KvSipHeader* KvSipHeader::sConstruct(const char* name) {
  const Constructor constructor = headerConstructors().find(name);
  if (constructor != nullptr) return constructor();
  return new KvSipUnknownHeader(name, nullptr);
}

KvHandle<KvSipHeader> KvSipHeader::sConstructFrom(KvInputStream& stream) {
  // A name is a token of any length before the colon of its own line; the
  // class is looked up by the name that the collected line gives.
  const HeaderLine line(stream);
  std::string_view inPlace;
  if (KvByteArrayInputStream* direct = line.inPlace()) {
    DirectLine steps(*direct);
    inPlace = headerLineNameBefore(steps, line.bytes(), line.colon());
  } else if (!headerLineNameInPlace(*line, inPlace)) {
    KvString name = headerLineName(*line);
    KvHandle<KvSipHeader> header(sConstruct(name.c_str() != nullptr ? name.c_str() : ""));
    header->parseLine(std::move(name), *line);
    return header;
  }
  KvHandle<KvSipHeader> header;
  if (const Constructor constructor = headerConstructors().find(inPlace)) {
    header = constructor();
  } else {
    const KvString name = nameString(inPlace);
    header = new KvSipUnknownHeader(name.c_str() != nullptr ? name.c_str() : "", nullptr);
  }
  // A name spelled as the class spells it keeps the class's shared text.
  const KvString& own = header->m_Name;
  if (inPlace.empty() || own.length() != inPlace.size() || !sameBytes(own.c_str(), inPlace.data(), inPlace.size())) {
    header->m_Name = nameString(inPlace);
  }
  if (KvByteArrayInputStream* direct = line.inPlace()) {
    direct->KvByteArrayInputStream::skip(1);  // the colon
  } else {
    (*line).read();  // the colon
  }
  header->parseRest(*line);
  return header;
}

void KvSipHeader::parse(KvInputStream& stream) {
  const HeaderLine line(stream);
  parseLine(headerLineName(*line), *line);
}

void KvSipHeader::parseLine(KvString name, KvInputStream& line) {
  m_Name = std::move(name);
  line.read();  // the colon
  parseRest(line);
}

const KvString& KvSipHeader::sSharedText(const char* text) {
  // Left for the process's end: a header may still be freed after statics.
  auto* shared = new KvString(text);
  if (shared->buffer() != nullptr) shared->buffer()->keepForever();
  return *shared;
}

KvSipHeader::~KvSipHeader() {
  KvHandle<KvSipHeader> next = std::move(m_Next);
  // Unlink each header that only this chain holds before it goes, so that
  // its own destructor finds no chain to free.
  while (!next.isNil() && next->getRefCount() == 1) {
    KvHandle<KvSipHeader> after = std::move(next->m_Next);
    next = std::move(after);
  }
}

namespace {

// A value's name with its colon and space, after the line end of the value
// before it: one piece, as most names are short.
void writeLead(KvOutputStream& stream, const char* name, bool afterValue) {
  KvTextPieces lead(stream);
  if (afterValue) lead << "\r\n";
  lead << name << ": ";
  lead.flush();
}

// Where the first comma is, or length; what is left of a value is mostly
// its line end, looked at without a call.
unsigned commaOffset(const unsigned char* data, unsigned length) {
  constexpr unsigned kShort = 8;
  if (length > kShort) {
    const void* comma = std::memchr(data, ',', length);
    return comma == nullptr ? length : static_cast<unsigned>(static_cast<const unsigned char*>(comma) - data);
  }
  unsigned i = 0;
  while (i < length && data[i] != ',') ++i;
  return i;
}

// Reads up to and with the next comma; false at the end of the line. The
// header line's stream is of the byte-array type itself: its steps are
// called directly.
bool skipPastComma(KvInputStream& stream) {
  if (typeid(stream) == typeid(KvByteArrayInputStream)) {
    auto& bytes = static_cast<KvByteArrayInputStream&>(stream);
    const unsigned char* data = nullptr;
    unsigned length = 0;
    bytes.KvByteArrayInputStream::peekBuffer(data, length);
    const unsigned comma = commaOffset(data, length);
    bytes.KvByteArrayInputStream::skip(comma < length ? comma + 1 : length);
    return comma < length;
  }
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (stream.peekBuffer(data, length)) {
    const unsigned comma = commaOffset(data, length);
    stream.skip(comma < length ? comma + 1 : length);
    return comma < length;
  }
  for (int c = stream.read(); c != -1; c = stream.read()) {
    if (c == ',') return true;
  }
  return false;
}

}  // namespace

void KvSipHeader::parseRest(KvInputStream& stream) {
  doParse(stream);
  if (!isList()) {
    // The line is one value: what its syntax could not read is no second one.
    if (skipPastComma(stream)) KvSipParseError::sThrow("Comma in a header that is not a list");
    return;
  }
  KvSipHeader* last = this;
  unsigned values = 1;
  // The values' class is looked up once for the line, at its first comma.
  bool looked = false;
  Constructor construct = nullptr;
  while (skipPastComma(stream)) {
    if (++values > MAX_VALUES_PER_HEADER) KvSipParseError::sThrow("Too many values in header line");
    if (!looked) {
      construct = headerConstructors().find(getExpandedToken().c_str());
      looked = true;
    }
    KvHandle<KvSipHeader> value(construct != nullptr ? construct() : sConstruct(getExpandedToken().c_str()));
    value->doParse(stream);
    last->m_Next = std::move(value);
    last = last->m_Next.get();
  }
}

void KvSipHeader::addNext(KvHandle<KvSipHeader> header) {
  KvSipHeader* last = this;
  while (!last->m_Next.isNil()) last = last->m_Next.get();
  last->m_Next = std::move(header);
}

void KvSipHeader::serialize(KvOutputStream& stream) const {
  for (const KvSipHeader* header = this; header != nullptr; header = header->getNext()) {
    writeLead(stream, header->getToken(), header != this);
    header->doSerialize(stream);
  }
  stream << "\r\n";
}
