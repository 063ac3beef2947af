// The Via header: protocol, transport, the sent-by host and port, the
// parameters (branch, received, rport, maddr, ttl, hidden, ...) and an
// optional trailing comment. Every Via owns its parameter list.
#pragma once

#include "KvConstString.h"
#include "KvParameters.h"
#include "KvSipHeader.h"
#include "KvSocketImpl.h"

class KvSipViaHeader : public KvSipHeader {
public:
  // The transport is upper-cased; a null or empty host or transport throws.
  KvSipViaHeader(const char* host, unsigned int port, const char* transport);
  KvSipViaHeader(const KvSipViaHeader& other);

  KvObject* clone() const override { return new KvSipViaHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipViaHeader(); }

  // Null when empty.
  const char* getProtocolName() const { return m_ProtocolName; }
  const char* getProtocolVersion() const { return m_ProtocolVersion; }
  const char* getTransport() const { return m_Transport; }
  const char* getHost() const { return m_Host; }
  const char* getComment() const { return m_Comment; }
  // 5060 also when no port was given.
  unsigned int getPort() const { return m_Port; }
  bool isPortPresent() const { return m_PortPresent; }
  KvSocketImpl::Transport getTransportParam() const;

  KvString getBranch() const { return getParameter(sBranch); }
  KvString getReceived() const { return getParameter(sReceived); }
  KvString getMaddr() const { return getParameter(sMAddr); }
  void setBranch(const char* branch) { setParameter(sBranch, branch); }
  void setReceived(const char* received) { setParameter(sReceived, received); }
  void setMaddr(const char* maddr) { setParameter(sMAddr, maddr); }
  void setTTL(const char* ttl) { setParameter(sTTL, ttl); }
  void removeBranch() { m_Parameters->removeValue(sBranch); }
  void removeReceived() { m_Parameters->removeValue(sReceived); }
  void removeMaddr() { m_Parameters->removeValue(sMAddr); }
  void removeTTL() { m_Parameters->removeValue(sTTL); }
  void removeHidden() { m_Parameters->removeValue(sHidden); }
  // 1 when "ttl" is absent or has no value.
  unsigned int getTTL() const;
  bool isHiddenPresent() const { return m_Parameters->isPresent(sHidden); }
  void setHidden() { setParameter(sHidden, ""); }
  bool isRPortPresent() const { return m_Parameters->isPresent(sRPort); }

  // Empty when absent.
  KvString getParameter(const char* name) const { return m_Parameters->getValue(name); }
  void setParameter(const char* name, const char* value) { m_Parameters->setValue(name, value); }
  // A fresh branch with the magic cookie of RFC 3261 before a new UUID.
  void setBranchRFC3261();

  // Same protocol, version, host, port and transport (exact texts); the
  // parameters, comment and port-present flag do not count.
  bool compare(const KvHandle<KvSipViaHeader>& other) const;

  static const char sToken[];
  static const char sCompactToken[];
  static const char sProtocolVersion[];
  static const char sHidden[];
  static const char sTTL[];
  static const char sMAddr[];
  static const char sReceived[];
  static const char sBranch[];
  static const char sSentBy[];
  static const char sRPort[];
  static const char sBranchCookie[];

protected:
  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  // Without protocol, version or transport: a parse reads each of them.
  KvSipViaHeader();

  void checkValidity() const;
  // The protocol, transport, host and port, and the parameters right after
  // them, where the stream shows them in their usual form; false, with
  // nothing read, otherwise.
  bool parseSentByInPlace(KvInputStream& stream);

  KvHandle<KvParameters> m_Parameters;
  KvConstString m_ProtocolName;
  KvConstString m_ProtocolVersion;
  KvConstString m_Transport;
  KvConstString m_Host;
  unsigned int m_Port;
  bool m_PortPresent = false;
  KvConstString m_Comment;
};
