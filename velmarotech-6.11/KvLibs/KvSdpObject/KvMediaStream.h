// One media stream of a session: type, port, address and codecs.
#pragma once

#include <vector>

#include "KvCodecDescription.h"
#include "KvInetAddress.h"
#include "KvObject.h"

class KvMediaStream : public KvObject {
public:
  enum Type { AUDIO = 0, VIDEO = 1, TEXT = 2, IMAGE = 3, APPLICATION = 4 };

  KvMediaStream(Type type, unsigned portNo, KvInetAddress address)
      : m_Type(type), m_PortNo(portNo), m_Address(address) {}

  Type getType() const { return m_Type; }
  unsigned getPortNo() const { return m_PortNo; }
  KvInetAddress getInetAddress() const { return m_Address; }
  const std::vector<KvCodecDescription>& getCodecs() const { return m_Codecs; }
  // A codec of a number already listed replaces it at the end of the list.
  void addCodec(const KvCodecDescription& codec);

private:
  Type m_Type;
  unsigned m_PortNo;
  KvInetAddress m_Address;
  std::vector<KvCodecDescription> m_Codecs;
};
