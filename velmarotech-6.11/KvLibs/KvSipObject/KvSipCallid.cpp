/*
 * Joins a new UUID, "@" and a host name into one text, and streams that text as it is. The local
 * host name is shared by all threads and guarded by a mutex.
 */
#include "KvSipCallid.h"

#include <net/HostInfo.h>

#include <mutex>
#include <string>

#include "KvSocketError.h"
#include "UUID.h"

namespace {

// Looked up on the first need and kept; a failure stores nothing.
std::string localHostName() {
  static std::mutex mutex;
  static std::string name;
  // Held during the look-up too, so threads that arrive together wait for one result.
  std::lock_guard<std::mutex> lock(mutex);
  if (name.empty()) {
    std::string found;
    if (!Net::getHostname(found)) KvSocketError::sThrow("gethostname", 0);
    name = found;
  }
  return name;
}

}  // namespace

KvSipCallid::KvSipCallid(const char* host) {
  // One byte more than the UUID's text, for the closing zero.
  char uuid[UUID::TEXT_LENGTH + 1];
  UUID::uuid_create_string(uuid);
  m_Value = uuid;
  m_Value.append("@");
  if (host != nullptr) {
    m_Value.append(host);
  } else {
    m_Value.append(localHostName().c_str());
  }
}

KvInputStream& operator>>(KvInputStream& stream, KvSipCallid& callId) { return stream >> callId.m_Value; }

KvOutputStream& operator<<(KvOutputStream& stream, const KvSipCallid& callId) { return stream << callId.getValue(); }
