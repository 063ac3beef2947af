// A list of media streams, made from a remote SDP body, that writes a local
// SDP body describing its streams.
#pragma once

#include <cstdint>
#include <vector>

#include "KvHandle.h"
#include "KvMediaStream.h"
#include "KvString.h"

class KvMediaSession : public KvObject {
public:
  explicit KvMediaSession(KvHandle<KvMediaStream> stream);

  void addStream(KvHandle<KvMediaStream> stream);
  const std::vector<KvHandle<KvMediaStream>>& getStreams() const { return m_Streams; }
  // The local body, rebuilt after the session was made or a stream added;
  // null when empty.
  void* getBody();
  unsigned getBodyLength();

  // Nil for a null or empty body, or a body without media descriptions.
  static KvHandle<KvMediaSession> sCreateSession(void* body, unsigned length);

  // Where the local body takes the time (seconds since 1970) and the local
  // address; null restores the clock and the host look-up.
  using SecondsSource = uint64_t (*)();
  using AddressSource = KvInetAddress (*)();
  static void sSetLocalSources(SecondsSource seconds, AddressSource address);

private:
  void setLocalBody();
  void refresh();

  std::vector<KvHandle<KvMediaStream>> m_Streams;
  unsigned m_BodyLength = 0;
  KvString m_Body;
  bool m_BodyOutOfDate = true;
};
