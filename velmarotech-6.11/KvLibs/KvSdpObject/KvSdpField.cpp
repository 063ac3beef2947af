#include "KvSdpField.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "KvByteArrayInputStream.h"
#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpUnusedField.h"
#include "KvStreamTokenizer.h"

KvSdpField::Constructor KvSdpField::sm_Constructors[26] = {};

KvHandle<KvSdpField> KvSdpField::sConstructFrom(KvSdpText::Cursor& body) {
  // Nearly every line starts with its letter and "=": made at once.
  const int letter = body.discardWhite();
  if (letter >= 'a' && letter <= 'z' && body.peekAfter() == '=') {
    const Constructor make = sm_Constructors[letter - 'a'];
    if (make != nullptr) {
      // Taken from the letter on, which is no line end: the body's position
      // is not stored just before the line is looked at.
      KvSdpText::Cursor line = body.takeLine();
      line.skip(2);
      return sMakeFromLine(make(), line);
    }
  }
  // The type token runs to the "=", across line ends as well.
  const std::string_view read = body.tokenBefore('=');
  if (read.size() > kMaxTokenLength) {
    KvException::sThrow("Invalid format generic SDP field in KvSdpField::sConstructFrom()");
  }
  char token[kMaxTokenLength + 1] = {};
  read.copy(token, read.size());
  body.read();  // the "="; nothing at the end of input
  size_t length = 0;  // up to a NUL the token may hold
  while (length < kMaxTokenLength && token[length] != '\0') ++length;
  Constructor make = length == 1 && token[0] >= 'a' && token[0] <= 'z' ? sm_Constructors[token[0] - 'a'] : nullptr;
  KvSdpText::Cursor line = body.takeLine();
  return sMakeFromLine(make != nullptr ? make() : new KvSdpUnusedField(token), line);
}

KvHandle<KvSdpField> KvSdpField::sMakeFromLine(KvSdpField* made, KvSdpText::Cursor& line) {
  KvHandle<KvSdpField> field(made);
  sParseOwnLine(*field, line);
  return field;
}

KvHandle<KvSdpField> KvSdpField::sConstructFrom(KvInputStream& stream) {
  // A body's array is read in place; any other stream up to the end of the
  // field's line (its token ends at the first "=").
  if (typeid(stream) == typeid(KvByteArrayInputStream)) {
    const unsigned char* shown = nullptr;
    unsigned count = 0;
    stream.peekBuffer(shown, count);
    KvSdpText::Cursor body(reinterpret_cast<const char*>(shown), reinterpret_cast<const char*>(shown) + count);
    KvHandle<KvSdpField> field = sConstructFrom(body);
    stream.skip(body.consumed());
    return field;
  }
  KvStreamTokenizer::sDiscardWhite(stream);
  std::string text;
  bool equals = false;
  for (int c = stream.read(); c != -1; c = stream.read()) {
    text.push_back(static_cast<char>(c));
    equals = equals || c == '=';
    if (equals && c == '\n') break;
  }
  KvSdpText::Cursor body(text);
  return sConstructFrom(body);
}

void KvSdpField::sParseOwnLine(KvSdpField& field, KvSdpText::Cursor& line) {
  field.parse(line);
  for (int c = line.read(); c != -1; c = line.read()) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') KvSdpParseError::sThrow("Text after the value of an SDP field");
  }
}

void KvSdpField::sAddConstructor(const char* token, Constructor constructor) {
  if (token == nullptr || token[0] < 'a' || token[0] > 'z' || token[1] != '\0') {
    KvException::sThrow("An SDP field class is registered for one letter a to z");
  }
  Constructor& slot = sm_Constructors[token[0] - 'a'];
  if (slot == nullptr) slot = constructor;
}

void KvSdpField::addNext(KvHandle<KvSdpField> field) {
  KvSdpField* last = this;
  while (!last->m_Next.isNil()) last = last->m_Next.get();
  last->m_Next = std::move(field);
}

void KvSdpField::serialize(KvOutputStream& stream) const {
  KvSdpText::Writer::sWriteTo(stream, [this](KvSdpText::Writer& out) { write(out); });
}

void KvSdpField::writeLongHead(KvSdpText::Writer& out) const {
  for (const char* c = m_Token; *c != '\0'; ++c) out << *c;
  out << '=';
}

void KvSdpField::sParseText(KvSdpField& field, const char* text) {
  if (text == nullptr) return;
  KvSdpText::Cursor cursor{std::string_view(text)};
  field.parse(cursor);
}

void KvSdpField::sSplit(std::vector<KvString>& list, const char* text) {
  if (text != nullptr) sSplit(list, std::string_view(text));
}

void KvSdpField::sSplit(std::vector<KvString>& list, std::string_view text) {
  // One allocation for the list, not one per doubling.
  list.reserve(list.size() + static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) + 1);
  for (size_t p = 0; p < text.size();) {
    size_t end = KvSdpText::find(text, ' ', p);
    if (end == std::string_view::npos) end = text.size();
    if (end > p) list.push_back(KvSdpText::string(text.substr(p, end - p)));
    p = end + 1;
  }
}

KvString KvSdpField::sJoin(const std::vector<KvString>& list) {
  KvString joined;
  for (const KvString& entry : list) {
    if (!joined.empty()) joined.append(" ");
    joined.append(entry);
  }
  return joined;
}
