/*
 * Gives headers a parameter list that exists from construction on, and writes it after their
 * value.
 */
#include "KvSipParameterHeader.h"

KvSipParameterHeader::KvSipParameterHeader(const KvString& token, HeaderID id)
    : KvSipHeader(token), m_Parameters(new KvParameters) {
  setHeaderID(id);
}

// When shared, both headers hold one list, so a parameter set through either shows in both.
KvSipParameterHeader::KvSipParameterHeader(const KvSipParameterHeader& other, bool shareParameters)
    : KvSipHeader(other),
      m_Parameters(shareParameters ? other.m_Parameters
                                   : KvHandle<KvParameters>(static_cast<KvParameters*>(other.m_Parameters->clone()))) {}

void KvSipParameterHeader::writeParameters(KvOutputStream& stream) const {
  // An empty list writes nothing, so no lone ";" follows the value.
  if (!m_Parameters->empty()) m_Parameters->serialize(stream << ";");
}
