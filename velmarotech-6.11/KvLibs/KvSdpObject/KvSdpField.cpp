#include "KvSdpField.h"

#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"
#include "KvSdpUnusedField.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(sdpFieldLogger, "quorvel.kv.KvSdpField")

KvSdpField::ConstructorMap* KvSdpField::sm_pConstructorMap = nullptr;

namespace {
const char* const kWhite = " \t\r\n";
}  // namespace

KvSdpField::KvSdpField(const char* token) {
  if (token != nullptr) std::strncpy(m_Token, token, kMaxTokenLength);
}

KvHandle<KvSdpField> KvSdpField::sConstructFrom(KvInputStream& stream) {
  Quorvel::TraceScope scope(sdpFieldLogger(), "KvSdpField::sConstructFrom");
  char token[kMaxTokenLength + 1];
  if (!KvStreamTokenizer::sGetToken(stream, "=", token, kMaxTokenLength)) {
    KvException::sThrow("Invalid format generic SDP field in KvSdpField::sConstructFrom()");
  }
  stream.read();  // the "="; nothing at the end of input
  QUORVEL_DEBUG(sdpFieldLogger(), "KvSdpField::sConstructFrom : tokenBuf=" << token << "|");
  KvSdpField* made = nullptr;
  if (sm_pConstructorMap != nullptr) {
    auto found = sm_pConstructorMap->find(std::string_view(token));
    if (found != sm_pConstructorMap->end()) made = found->second();
  }
  KvHandle<KvSdpField> field(made != nullptr ? made : new KvSdpUnusedField(token));
  // The field reads its own line only: text it left there would otherwise
  // be read as the next field, and written back as a line of its own. A
  // line of a body read from its array is read there, lent; a line of any
  // other stream from a copy.
  if (typeid(stream) == typeid(KvByteArrayInputStream)) {
    auto& bytes = static_cast<KvByteArrayInputStream&>(stream);
    const unsigned char* shown = nullptr;
    unsigned count = 0;
    bytes.peekBuffer(shown, count);
    const auto* newline = static_cast<const unsigned char*>(std::memchr(shown, '\n', count));
    KvByteArrayInputStream lent(nullptr, 0, 0);
    bytes.lendInto(lent, newline == nullptr ? count : static_cast<unsigned>(newline - shown) + 1);
    sParseOwnLine(*field, lent);
  } else {
    std::string line;
    for (int c = stream.read(); c != -1; c = stream.read()) {
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(line.size()), line.data());
    KvHandle<KvInputStream> own(new KvByteArrayInputStream(bytes.get(), 0, bytes->length()));
    sParseOwnLine(*field, *own);
  }
  return field;
}

void KvSdpField::sParseOwnLine(KvSdpField& field, KvInputStream& line) {
  field.parse(line);
  for (int c = line.read(); c != -1; c = line.read()) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') KvSdpParseError::sThrow("Text after the value of an SDP field");
  }
}

void KvSdpField::sAddConstructor(const char* token, Constructor constructor) {
  if (sm_pConstructorMap == nullptr) sm_pConstructorMap = new ConstructorMap;
  sm_pConstructorMap->emplace(token, constructor);
}

void KvSdpField::addNext(KvHandle<KvSdpField> field) {
  KvSdpField* last = this;
  while (!last->m_Next.isNil()) last = last->m_Next.get();
  last->m_Next = field;
}

void KvSdpField::writeHead(KvOutputStream& stream) const { stream << m_Token << "="; }

bool KvSdpField::sIsEmptyValue(KvInputStream& stream) { return KvStreamTokenizer::sIsEmptyLine(stream); }

void KvSdpField::sSkipLine(KvInputStream& stream) { KvStreamTokenizer::sDiscardLine(stream); }

KvString KvSdpField::sReadLine(KvInputStream& stream) { return KvStreamTokenizer::sGetLine(stream); }

KvString KvSdpField::sReadWord(KvInputStream& stream) { return KvStreamTokenizer::sGetToken(stream, kWhite); }

void KvSdpField::sParseText(KvSdpField& field, const char* text) {
  if (text == nullptr) return;
  field.parse(*KvSdpText::streamOf(text));
}

void KvSdpField::sSplit(std::vector<KvString>& list, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0';) {
    const char* end = strchr(p, ' ');
    if (end == nullptr) end = p + strlen(p);
    if (end > p) list.emplace_back(p, static_cast<unsigned>(end - p));
    p = *end == '\0' ? end : end + 1;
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

