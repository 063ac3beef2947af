// A SIP request: the method and the Request-URI on top of the message. Reads
// and writes the request line and builds a request with its mandatory
// headers from texts or header objects.
#pragma once

#include "KvSipMessage.h"
#include "KvSipNameAddress.h"
#include "KvSipURL.h"
#include "KvURI.h"

class KvSipFromHeader;
class KvSipToHeader;
class KvSipContactHeader;
class KvSipAuthorizationHeader;
class KvSipResponse;

class KvSipRequest : public KvSipMessage {
public:
  // From and To (and a Contact unless null or empty) parsed from the texts;
  // the Request-URI is the To's URI.
  KvSipRequest(const char* method, const char* from, const char* to, const char* contact, const char* callId,
               unsigned cseq, const char* contentType, const void* body, unsigned bodyLength);
  // The header objects themselves (a null Contact is skipped); the
  // Request-URI is a copy of the To's URI.
  KvSipRequest(const char* method, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
               KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
               const void* body, unsigned bodyLength);
  // The name-address's URI object itself is the Request-URI; its URL headers
  // move into the request.
  KvSipRequest(const char* method, KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from,
               KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq,
               const char* contentType, const void* body, unsigned bodyLength);
  // The URI object itself is the Request-URI; its URL headers move into the
  // request.
  KvSipRequest(const char* method, KvHandle<KvURI> requestURI, KvHandle<KvSipFromHeader> from,
               KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq,
               const char* contentType, const void* body, unsigned bodyLength);
  ~KvSipRequest() override = default;

  bool isRequest() const override { return true; }
  // Valid, and the method equal to the CSeq method, letter case counting.
  bool isValid() const override;
  virtual bool useLocalOutboundProxy() const { return false; }

  const char* getMethod() const { return m_Method.c_str(); }
  KvHandle<KvURI> getURI() const { return m_URI; }
  KvHandle<KvSipURL> getURL();
  // Stores a copy of the URI, less any angle brackets.
  void setURI(KvHandle<KvURI> uri);
  KvHandle<KvSipNameAddress> getNameAddress() const;
  const char* getRequestURIHost() const;
  unsigned getRequestURIPort() const;
  KvHandle<KvSipAuthorizationHeader> getAuthorizationHeader();
  // The new Via becomes the top one.
  void insertViaHeader(const char* host, unsigned port, const char* transport);

protected:
  KvSipRequest() = default;
  explicit KvSipRequest(const KvString& method);
  // Shares the method text and clones the Request-URI.
  KvSipRequest(const KvSipRequest& other);

  void parse(const char* token, KvInputStream& stream) override;

  // For the builders: copies of the source's From and To, then a Call-ID of
  // its text and a CSeq of the given number with this request's method. A
  // source without one of these raises a parse error.
  void copyDialogHeaders(const KvSipMessage& source, unsigned cseqNumber);
  // The Request-URI becomes the URL itself; a null URL raises a parse error.
  void addressTo(KvHandle<KvSipURL> url);
  // The source's CSeq number; a source without CSeq raises a parse error.
  static unsigned sCSeqNumberOf(const KvSipMessage& source);
  // What ACK and PRACK share: only a response to an INVITE (CSeq method
  // exactly "INVITE", else notInvite is raised) is answered, addressed to
  // the Contact of a 2xx (a copy), else to the request's own To.
  void answerInviteResponse(const KvSipResponse& response, unsigned cseqStep, const char* notInvite, const void* body,
                            const char* contentType, unsigned bodyLength);

private:
  void parseStartLine(KvInputStream& stream) override;
  void serializeStartLine(KvOutputStream& stream) const override;
  // Builds the headers common to every public constructor behind From, To
  // and Contact.
  void addSequenceAndBody(const char* callId, unsigned cseq, const char* contentType, const void* body,
                          unsigned bodyLength);
  // The name-address and URI forms: the URI object itself is the
  // Request-URI, and its URL headers move into the request.
  void buildAddressedTo(const char* method, KvHandle<KvURI> uri, KvHandle<KvSipFromHeader> from,
                        KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                        unsigned cseq, const char* contentType, const void* body, unsigned bodyLength);
  void addAddressHeaders(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                         KvHandle<KvSipContactHeader> contact);
  // The URL headers of a SIP Request-URI: applied to a request that code
  // builds (never those of identity or framing), dropped from a received one.
  void stripSipURLHeaders(bool apply);
  static void sCheckMethod(const char* method);

  KvString m_Method;
  KvHandle<KvURI> m_URI;
};
