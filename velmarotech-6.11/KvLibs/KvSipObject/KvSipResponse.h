// A SIP response: the status code and reason phrase on top of the message.
// Reads and writes the status line and builds the response to a request with
// the headers that it must echo.
#pragma once

#include "KvSipMessage.h"

class KvSipRequest;
class KvSipAuthenticateHeader;

class KvSipResponse : public KvSipMessage {
public:
  // The Vias, From, To, Call-ID and CSeq of the request, the body (none for
  // BYE and CANCEL) and, for a 101 to 299, its Record-Routes; graded by the
  // validity check.
  KvSipResponse(int statusCode, KvHandle<KvSipRequest> request, const void* body, const char* contentType,
                unsigned bodyLength);
  // Shares the reason phrase.
  KvSipResponse(const KvSipResponse& other) = default;

  KvObject* clone() const override { return new KvSipResponse(*this); }
  static KvSipMessage* sCreate() { return new KvSipResponse(); }

  bool isRequest() const override { return false; }
  unsigned getStatusCode() const { return static_cast<unsigned>(m_StatusCode); }
  KvString getReasonPhrase() const { return m_ReasonPhrase; }
  void setReasonPhrase(const char* phrase);
  // The phrase of a code of 100 to 699.
  static const char* sReasonPhrase(int statusCode);

  // Each removes the first header of its kind.
  // Names the answering side in the To header, with a new tag, when the
  // request did not (RFC 3261 section 8.2.6.2); a tag there stays.
  void tagTo();
  void removeViaHeader();
  void removeRecordRouteHeader();
  KvHandle<KvSipAuthenticateHeader> getAuthenticateHeader();

  // The start-line token under which the parser makes responses.
  static constexpr char sMethodName[] = "SIP";

private:
  KvSipResponse() = default;

  void parseStartLine(KvInputStream& stream) override;
  void serializeStartLine(KvOutputStream& stream) const override;
  void copyChain(const KvSipHeader* first);

  int m_StatusCode = 0;
  KvString m_ReasonPhrase;
};
