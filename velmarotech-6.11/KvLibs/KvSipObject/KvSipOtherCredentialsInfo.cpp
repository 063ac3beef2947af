/*
 * Keeps a scheme name beside the raw bytes of its parameters.
 */
#include "KvSipOtherCredentialsInfo.h"

KvSipOtherCredentialsInfo::KvSipOtherCredentialsInfo(const char* scheme, KvHandle<KvByteArray> text)
    : m_Scheme(scheme), m_Text(text) {}

void KvSipOtherCredentialsInfo::serialize(KvOutputStream& stream) const {
  // Writes the parameter bytes without the scheme name; m_Text must not be null.
  stream.write(m_Text.get(), 0, m_Text->length());
}
