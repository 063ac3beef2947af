// Base of every SIP request and response: the headers by kind (one slot per
// HeaderID, further headers of a kind chained behind the first), the body,
// the version, where the message came from or goes to, and its validity
// status. Parses a message from wire text, writes it back, and keys it for
// the transaction layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HeaderID.h"
#include "KvBlockCache.h"
#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvInputStream.h"
#include "KvMutex.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvSipHeader.h"
#include "KvSocketImpl.h"
#include "KvString.h"

class KvURI;
class KvSipViaHeader;
class KvSipFromHeader;
class KvSipToHeader;
class KvSipCSeqHeader;
class KvSipCallIdHeader;
class KvSipContentLengthHeader;
class KvSipContactHeader;
class KvSipContentEncodingHeader;
class KvSipContentTypeHeader;
class KvSipSessionExpiresHeader;
class KvSipSubjectHeader;
class KvSipSupportedHeader;

class KvSipMessage : public KvObject {
public:
  enum KvStatus {
    KV_VALID = 0,
    KV_MALFORMED = 1,
    KV_INVALID = 2,
    KV_REQUEST_URI_TOO_LARGE = 414,
    KV_UNSUPPORTED_URI_SCHEME = 416,
    KV_SIP_VERSION_NOT_SUPPORTED = 505
  };
  using Constructor = KvSipMessage* (*)();

  KvSipMessage();
  ~KvSipMessage() override;

  // One message from the stream's position (which must support mark and
  // reset). Faults that leave a message are graded by its status; the others
  // are raised.
  static KvHandle<KvSipMessage> sConstructFrom(KvInputStream& stream);
  // The first registration of a start-line token wins.
  static void sAddConstructor(const char* name, Constructor construct);
  // The empty message of the class registered for the start-line token (a
  // method name, or "SIP"); null when none is.
  static KvSipMessage* sCreateEmpty(const char* token);

  // By a header's name, full or compact, in any letter case; headers of
  // unregistered names by their exact name.
  KvHandle<KvSipHeader> getHeader(const char* name) const;
  KvHandle<KvSipHeader> getHeaderByID(HeaderID id) const { return firstOf(id); }

  KvHandle<KvSipViaHeader> getViaHeader() const;
  KvHandle<KvSipFromHeader> getFromHeader() const;
  KvHandle<KvSipToHeader> getToHeader() const;
  KvHandle<KvSipCSeqHeader> getCSeqHeader() const;
  KvHandle<KvSipCallIdHeader> getCallIdHeader() const;
  KvHandle<KvSipContentLengthHeader> getContentLengthHeader() const;
  KvHandle<KvSipContactHeader> getContactHeader() const;
  KvHandle<KvSipContentEncodingHeader> getContentEncodingHeader() const;
  KvHandle<KvSipContentTypeHeader> getContentTypeHeader() const;
  KvHandle<KvSipSessionExpiresHeader> getSessionExpiresHeader() const;
  KvHandle<KvSipSubjectHeader> getSubjectHeader() const;
  KvHandle<KvSipSupportedHeader> getSupportedHeader() const;

  // Option tags compare exactly.
  bool isSupported(const char* optionTag) const;
  bool isRequired(const char* optionTag) const;

  // Adds the object itself, behind the others of its kind or in front.
  void addHeader(const KvHandle<KvSipHeader>& header, bool atFront);
  // Adds a copy of the one header, without the chain behind it.
  void addSingleHeader(KvHandle<KvSipHeader> header, bool atFront);
  // Removes the first header found by the name; false when there is none.
  bool removeHeader(const char* name);

  // Keeps Content-Length and Content-Type in step with the body.
  void setBody(const void* body, const char* contentType, unsigned length);
  void setBody(const char* text, const char* contentType);
  const void* getBody() const { return m_Body.empty() ? nullptr : m_Body.data(); }
  bool hasBody() const { return !m_Body.empty(); }
  // The Content-Length value; 0 without the header.
  unsigned getBodyLength() const;
  // type "/" subtype of the Content-Type; empty without one.
  KvString getBodyType() const;

  unsigned getVersionHigh() const { return m_VersionHigh; }
  unsigned getVersionLow() const { return m_VersionLow; }

  void setConnectionAddress(const KvInetAddress& address);
  void setConnectionPort(unsigned port);
  void setLocalAddress(const KvInetAddress& address);
  void setLocalPort(unsigned port);
  void setConnectionTransport(KvSocketImpl::Transport transport);
  // The five above at once, as a received message is stamped.
  void setReceivedOn(const KvInetAddress& remote, unsigned remotePort, const KvInetAddress& local, unsigned localPort,
                     KvSocketImpl::Transport transport) {
    KvMutexGuard guard(mutex());
    m_ConnectionAddress = remote;
    m_ConnectionPort = remotePort;
    m_LocalAddress = local;
    m_LocalPort = localPort;
    m_ConnectionTransport = transport;
  }
  const KvInetAddress& getConnectionAddress() const { return m_ConnectionAddress; }
  unsigned getConnectionPort() const { return m_ConnectionPort; }
  const KvInetAddress& getLocalAddress() const { return m_LocalAddress; }
  unsigned getLocalPort() const { return m_LocalPort; }
  KvSocketImpl::Transport getConnectionTransport() const { return m_ConnectionTransport; }

  KvStatus getStatus() const { return m_Status; }
  // What made a parsed message invalid, as a reason phrase; null when
  // nothing did.
  const char* getFaultText() const { return m_pFaultText; }
  virtual bool isValid() const { return m_Status == KV_VALID; }
  virtual bool isRequest() const = 0;
  bool isResponse() const { return !isRequest(); }

  void serialize(KvOutputStream& stream) const;
  // The transaction key of a message without an RFC 3261 branch.
  KvString createKey();

protected:
  // Copies the headers one by one, the body and the network data; the copy
  // takes the source's status and a lock of its own.
  KvSipMessage(const KvSipMessage& other);
  KvSipMessage& operator=(const KvSipMessage&) = delete;

  virtual void parse(const char* token, KvInputStream& stream);
  virtual void parseStartLine(KvInputStream& stream) = 0;
  virtual void serializeStartLine(KvOutputStream& stream) const = 0;
  void checkValidity();

  void parseHeaders(KvInputStream& stream);
  void parseBody(KvInputStream& stream);
  void serializeHeaders(KvOutputStream& stream) const;
  void serializeBody(KvOutputStream& stream) const;

  // The body, or only a Content-Length of 0 when bodyLength is 0.
  void addBody(const void* body, const char* contentType, unsigned bodyLength);
  // addHeader without the lock, for messages no other thread knows yet.
  void asynchAddHeader(const KvHandle<KvSipHeader>& header, bool atFront);
  void setVersion(unsigned high, unsigned low);
  void setStatus(KvStatus status) { m_Status = status; }
  // Sets the status only while nothing has graded the message yet.
  void markFault(KvStatus status);
  // Takes the connection data of a message that came over TCP, so that the
  // answer leaves on the same connection.
  void takeTcpConnection(const KvSipMessage& other);
  // The URI's scheme and scheme data less every "<" and ">".
  static void sStripBrackets(KvURI& uri);

  KvMutex& mutex() const { return *m_pMutex; }

private:
  // By value: a parsed header is moved in without counting it up and down.
  void addUnlocked(KvHandle<KvSipHeader> header, bool atFront, const char* operation);
  // The kind a name stands for in this message; UNKNOWN_HEADER when none.
  HeaderID mTokenToID(const char* name) const;
  KvHandle<KvSipHeader> mFindUnlocked(const char* name) const;
  bool hasOptionTag(const char* headerName, const char* optionTag) const;
  void appendAddressPart(KvString& key, const KvURI& uri, const KvString* tag) const;

  // The first header of a kind, or a nil handle.
  const KvHandle<KvSipHeader>& firstOf(HeaderID id) const {
    return m_Slots[id] == kNoSlot ? s_NoHeader : m_Firsts[m_Slots[id]];
  }
  static std::array<uint8_t, HEADER_ID_COUNT> sNoSlots() {
    std::array<uint8_t, HEADER_ID_COUNT> slots;
    slots.fill(kNoSlot);
    return slots;
  }

  static constexpr uint8_t kNoSlot = 0xff;
  static const KvHandle<KvSipHeader> s_NoHeader;

  // The list of first headers comes from the thread's block lists, as the
  // message and its headers do, not from the heap.
  template <class T>
  struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) {}  // NOLINT: rebinding converts
    T* allocate(std::size_t n) { return static_cast<T*>(KvBlockCache::sAllocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { KvBlockCache::sRelease(block, n * sizeof(T)); }
    bool operator==(const BlockAllocator&) const { return true; }
  };

  KvMutex* m_pMutex;
  // The first header of each kind present, in the order the kinds came;
  // a kind's other headers follow its first. A slot per kind rather than a
  // handle keeps the message small enough for the block cache.
  std::vector<KvHandle<KvSipHeader>, BlockAllocator<KvHandle<KvSipHeader>>> m_Firsts;
  // Where each kind's first header is in m_Firsts, or kNoSlot.
  std::array<uint8_t, HEADER_ID_COUNT> m_Slots = sNoSlots();
  // Never empty when it exists: no empty body is ever stored.
  std::vector<unsigned char> m_Body;
  uint8_t m_VersionHigh = 2;
  uint8_t m_VersionLow = 0;
  KvInetAddress m_ConnectionAddress;
  unsigned m_ConnectionPort = 0;
  KvInetAddress m_LocalAddress;
  unsigned m_LocalPort = 0;
  KvSocketImpl::Transport m_ConnectionTransport = KvSocketImpl::UDP;
  KvStatus m_Status = KV_VALID;
  const char* m_pFaultText = nullptr;
};
