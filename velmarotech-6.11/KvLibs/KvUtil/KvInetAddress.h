// One IPv4 address in network byte order (0: any address), made from a
// dotted-decimal text or a host name resolved with a time-out.
#pragma once

#include <cstdint>

#include "KvString.h"

class KvInetAddress {
public:
  KvInetAddress() = default;
  // Throws KvGhbnError when the name cannot be resolved in time.
  KvInetAddress(const char* name, int timeoutMs);

  static KvInetAddress sGetByName(const char* name, int timeoutMs) { return KvInetAddress(name, timeoutMs); }
  static KvInetAddress sGetLocalHost(int timeoutMs);
  static KvInetAddress sFromNetworkOrder(uint32_t address);

  uint32_t getAddress() const { return m_Address; }
  // Dotted decimal, in a buffer of the calling thread that the next call
  // on the same thread overwrites.
  const char* getHostAddress() const;
  KvString getHostName() const;
  // False, nothing stored, when the text is not a dotted-decimal address.
  bool initFromAddress(const char* text);
  bool isMulticastAddress() const;

  bool operator==(const KvInetAddress& other) const { return m_Address == other.m_Address; }
  bool operator!=(const KvInetAddress& other) const { return m_Address != other.m_Address; }

private:
  void resolve(const char* name, int timeoutMs);
  // A dotted-decimal text, or a look-up.
  void resolveName(const char* name, int timeoutMs);

  uint32_t m_Address = 0;
};
