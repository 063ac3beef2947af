/*
 * Holds the name-address for the routing headers, either cloned from an object or parsed from
 * text, and reports parse failures with the text given by the derived class.
 */
#include "KvSipRoutingHeader.h"

#include "KvSipParseError.h"
#include "KvSipText.h"

KvSipRoutingHeader::KvSipRoutingHeader(const KvString& token, HeaderID id, const char* invalidText)
    : KvSipHeader(token), m_pInvalidText(invalidText) {
  setHeaderID(id);
}

KvSipRoutingHeader::KvSipRoutingHeader(const KvString& token, HeaderID id, const char* invalidText,
                                       const KvHandle<KvSipNameAddress>& nameAddress)
    : KvSipRoutingHeader(token, id, invalidText) {
  // Cloned before the brackets are set, so that the caller's object does not change.
  m_NameAddress = static_cast<KvSipNameAddress*>(nameAddress->clone());
  m_NameAddress->setBrackets(true);
}

KvSipRoutingHeader::KvSipRoutingHeader(const KvSipRoutingHeader& other)
    : KvSipHeader(other), m_pInvalidText(other.m_pInvalidText) {
  // A header made for parsing but not yet parsed has no name-address to clone.
  if (!other.m_NameAddress.isNil()) m_NameAddress = static_cast<KvSipNameAddress*>(other.m_NameAddress->clone());
}

void KvSipRoutingHeader::doParse(KvInputStream& stream) {
  try {
    stream >> m_NameAddress;
  } catch (KvHandle<KvException>&) {
    KvSipParseError::sThrow(m_pInvalidText);
  }
}

void KvSipRoutingHeader::parseText(const char* text) {
  // Goes through doParse(), so a bad text raises the same error as a received header, before the
  // brackets are touched.
  doParse(*kvSipTextStream(text));
  m_NameAddress->setBrackets(true);
}
