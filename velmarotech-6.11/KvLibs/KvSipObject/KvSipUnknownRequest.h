// A request of a method that has no class of its own; the parser makes one
// for every such start-line token and stores the token as its method.
#pragma once

#include "KvSipRequest.h"

// Adds no fields or behaviour to KvSipRequest: the method is plain data handed to the base, so one
// class serves differing method names. The constructors differ in what they take besides the
// method.
class KvSipUnknownRequest : public KvSipRequest {
public:
  // Leaves the method unset here, so whoever creates the request this way has to store one
  // afterwards.
  KvSipUnknownRequest() = default;
  explicit KvSipUnknownRequest(const char* method) : KvSipRequest(KvString(method)) {}
  KvSipUnknownRequest(const char* method, const char* from, const char* to, const char* contact, const char* callId,
                      unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(method, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Takes ready-made header objects in place of text, and like the text form names no request URI.
  KvSipUnknownRequest(const char* method, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                      KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                      const void* body, unsigned bodyLength)
      : KvSipRequest(method, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // The form for a caller that chooses the request URI itself.
  KvSipUnknownRequest(const char* method, KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from,
                      KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                      unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(method, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipUnknownRequest(const KvSipUnknownRequest& other) = default;

  // Copies through the exact class, so a clone made through a base pointer is still a
  // KvSipUnknownRequest.
  KvObject* clone() const override { return new KvSipUnknownRequest(*this); }
};
