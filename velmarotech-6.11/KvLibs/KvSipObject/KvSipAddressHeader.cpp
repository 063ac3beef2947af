/*
 * Parses, copies and writes a name-address with its header parameters for the derived headers. The
 * parse asks for the parameter list only once something other than a line end follows the address,
 * and writing looks at the held list without making one.
 */
#include "KvSipAddressHeader.h"

#include "KvSipParseError.h"

KvSipAddressHeader::KvSipAddressHeader(const KvString& token, HeaderID id, KvSipNameAddress* nameAddress)
    : KvSipHeader(token), m_NameAddress(nameAddress) {
  setHeaderID(id);
}

// A nil name-address stays nil in the copy, as there is nothing to clone.
KvSipAddressHeader::KvSipAddressHeader(const KvSipAddressHeader& other, bool shareNameAddress)
    : KvSipHeader(other),
      m_NameAddress(shareNameAddress || other.m_NameAddress.isNil()
                        ? other.m_NameAddress
                        : KvHandle<KvSipNameAddress>(static_cast<KvSipNameAddress*>(other.m_NameAddress->clone()))),
      m_Parameters(other.m_Parameters) {}

KvSipNameAddress* KvSipAddressHeader::sCopyOrDefault(const KvHandle<KvSipNameAddress>& nameAddress) {
  if (nameAddress.isNil()) return new KvSipNameAddress();
  return static_cast<KvSipNameAddress*>(nameAddress->clone());
}

void KvSipAddressHeader::parseAddressAndParameters(KvInputStream& stream, const char* invalidText) {
  stream >> m_NameAddress;
  stream.mark(1);
  const int c = stream.read();
  // '\r' is 13, so the test also takes '\n' (10) and tab (9) as the end; the character read stays
  // consumed.
  if (c == -1 || c <= '\r') return;
  // Only a ";" is dropped; another character, such as the "," before a further value, goes back
  // for the parameter parser to see.
  if (c != ';') stream.reset();
  KvParameters* parameters = m_Parameters.list();
  parameters->parse(stream);
  // A parameter without a name (a stray "=value" or an empty ";;") could not
  // be written in a form that reads back as the same list.
  for (ParIterator parameter(parameters); parameter; parameter.next()) {
    if (*parameter.key() == '\0') KvSipParseError::sThrow(invalidText);
  }
}

void KvSipAddressHeader::writeParameters(KvOutputStream& stream) const {
  if (!m_Parameters.empty()) m_Parameters.held()->serialize(stream << ";");
}

void KvSipAddressHeader::doSerialize(KvOutputStream& stream) const {
  stream << m_NameAddress;
  writeParameters(stream);
}

// Needs a name-address, as the handle is used here without a nil check.
void KvSipAddressHeader::setParameterInBrackets(const char* name, const char* value) {
  setParameter(name, value);
  m_NameAddress->setBrackets(true);
}
