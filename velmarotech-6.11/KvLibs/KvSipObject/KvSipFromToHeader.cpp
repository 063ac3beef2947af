#include "KvSipFromToHeader.h"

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
  // Mostly none of them is there: each is looked for before the list is
  // locked to remove it.
  const KvHandle<KvParameters> parameters = url->getParameters();
  for (const char* name : kTargetOnlyParameters) {
    for (ParIterator parameter(parameters.get()); parameter; parameter.next()) {
      if (KvSipHeader::compare(parameter.key(), name) == 0) {
        url->removeParameter(name);
        break;
      }
    }
  }
  url->clearHeaders();
}
