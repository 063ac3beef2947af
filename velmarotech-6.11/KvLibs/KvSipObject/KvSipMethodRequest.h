// What every request class of a known method shares: the request forms of
// KvSipRequest with the class's method name in front, the empty request that
// the parser fills (registered under the method name) and the copy.
#pragma once

#include "KvSipHeader.h"
#include "KvSipRequest.h"

template <class Derived>
class KvSipMethodRequest : public KvSipRequest {
public:
  // The name-address form.
  KvSipMethodRequest(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                     KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                     const void* body, unsigned bodyLength)
      : KvSipRequest(Derived::sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {
  }
  // The URI form.
  KvSipMethodRequest(KvHandle<KvURI> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                     KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                     const void* body, unsigned bodyLength)
      : KvSipRequest(Derived::sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {
  }
  // The From, To, Contact form: addressed to the To's URI.
  KvSipMethodRequest(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                     const char* callId, unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(Derived::sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // The text form: addressed to the To's URI.
  KvSipMethodRequest(const char* from, const char* to, const char* contact, const char* callId, unsigned cseq,
                     const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(Derived::sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // The text form addressed to the SIP URL parsed from requestURI.
  KvSipMethodRequest(const char* requestURI, const char* from, const char* to, const char* contact, const char* callId,
                     unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(Derived::sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {
    setURI(KvHandle<KvURI>(new KvSipURL(requestURI)));
  }

  KvObject* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
  static KvSipMessage* sCreate() { return new Derived(); }

protected:
  // The empty request that the parser fills, and the builders' start.
  // The method's shared text: a parse that reads the same name keeps it.
  KvSipMethodRequest() : KvSipRequest(KvSipHeader::sTokenString<Derived::sMethodName>()) {}
  KvSipMethodRequest(const KvSipMethodRequest& other) = default;
};
