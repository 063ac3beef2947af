#include "KvSipFromToHeader.h"

#include <iterator>

#include "KvSipParseError.h"
#include "KvSipText.h"

namespace {

// URL parameters that only a request's target carries.
constexpr const char* kTargetOnlyParameters[] = {"transport", "maddr", "ttl"};

}  // namespace

KvSipFromToHeader::KvSipFromToHeader(const KvString& token, HeaderID id, const char* invalidText)
    : KvSipAddressHeader(token, id, nullptr), m_pInvalidText(invalidText) {}

KvSipFromToHeader::KvSipFromToHeader(const KvString& token, HeaderID id, const char* invalidText,
                                     KvSipNameAddress* nameAddress, const KvHandle<KvParameters>& parameters)
    : KvSipAddressHeader(token, id, nameAddress), m_pInvalidText(invalidText) {
  if (!parameters.isNil()) setParameters(static_cast<KvParameters*>(parameters->clone()));
  checkValidity();
}

void KvSipFromToHeader::setTag(const char* tag) {
  if (tag == nullptr || *tag == '\0') return;
  setParameterInBrackets(sTagToken, tag);
}

void KvSipFromToHeader::doParse(KvInputStream& stream) {
  parseAddressAndParameters(stream, m_pInvalidText);
  checkValidity();
}

void KvSipFromToHeader::parseText(const char* text) {
  doParse(*kvSipTextStream(text));
  checkValidity();
}

void KvSipFromToHeader::checkValidity() {
  // Looks through the held handles: no count taken for each address.
  const KvSipNameAddress* nameAddress = heldNameAddress().get();
  if (nameAddress == nullptr) KvSipParseError::sThrow(m_pInvalidText);
  KvURI* uri = nameAddress->heldURI().get();
  if (uri == nullptr) KvSipParseError::sThrow(m_pInvalidText);
  if (!uri->isSipURL() || !uri->hasParameters()) return;
  auto* url = static_cast<KvSipURL*>(uri);  // only a SIP URL says it is one
  // Mostly none of them is there: the list is read once, a name's first
  // letter tested before the name, and only those found are removed.
  const KvHandle<KvParameters> parameters = url->getParameters();
  bool found[std::size(kTargetOnlyParameters)] = {};
  bool any = false;
  for (ParIterator parameter(parameters.get()); parameter; parameter.next()) {
    const char* key = parameter.key();
    const char first = static_cast<char>(*key | 0x20);  // 't' and 'm' in either case, nothing else
    if (first != 't' && first != 'm') continue;
    for (std::size_t i = 0; i < std::size(kTargetOnlyParameters); ++i) {
      if (KvSipHeader::compare(key, kTargetOnlyParameters[i]) == 0) found[i] = any = true;
    }
  }
  for (std::size_t i = 0; any && i < std::size(kTargetOnlyParameters); ++i) {
    if (found[i]) url->removeParameter(kTargetOnlyParameters[i]);
  }
  url->clearHeaders();
}
