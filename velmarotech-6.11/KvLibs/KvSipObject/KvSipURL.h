// A SIP URL: user, password, host, port, URL parameters and URL headers.
// The secure scheme is not supported: "sips" is refused as no SIP scheme.
#pragma once

#include <string>

#include "KvParameters.h"
#include "KvSipLazyParameters.h"
#include "KvSocketImpl.h"
#include "KvURI.h"

enum KvUserParam { KV_USER_OTHER = 0, KV_USER_PHONE = 1 };

class KvSipURL : public KvURI {
public:
  KvSipURL();
  // A bare URI: its ";" parameters all belong to it. Raises KvSipParseError.
  explicit KvSipURL(const char* text);
  // Shares the strings (copy on write) and clones both lists.
  KvSipURL(const KvSipURL& other);

  KvObject* clone() const override { return new KvSipURL(*this); }

  const KvString& getUser() const { return m_User; }
  const KvString& getUserPassword() const { return m_Password; }
  const KvString& getHost() const { return m_Host; }
  unsigned getPort() const { return m_bHasPort ? m_Port : DEFAULT_PORT; }
  bool hasPort() const { return m_bHasPort; }

  // The lists themselves, made on first need: changes through them change
  // the URL.
  KvHandle<KvParameters> getParameters() const { return m_Parameters.list(); }
  KvHandle<KvParameters> getHeaders() const { return m_Headers.list(); }
  bool hasParameters() const override { return !m_Parameters.empty(); }
  bool hasHeaders() const override { return !m_Headers.empty(); }
  virtual unsigned numParameters() const { return m_Parameters.size(); }
  virtual unsigned numHeaders() const { return m_Headers.size(); }
  KvString getParameter(const char* name) const;
  // The header's value with its escapes undone; the list holds them as read.
  KvString getHeader(const char* name) const;
  void setParameter(const char* name, const char* value) { m_Parameters.list()->setValue(name, value); }
  void removeParameter(const char* name);
  void removeParameters(std::initializer_list<const char*> names);
  void clearParameters();
  void removeHeader(const char* name) {
    if (KvParameters* headers = m_Headers.held()) headers->removeValue(name);
  }
  void clearHeaders() {
    if (KvParameters* headers = m_Headers.held()) headers->clear();
  }

  void setTransportParam(KvSocketImpl::Transport transport);
  // UDP unless "transport" is udp or tcp; an unknown value is reported as
  // the peer's quirk.
  KvSocketImpl::Transport getTransportParam() const;
  void setMAddrParam(const char* address) { setParameter("maddr", address); }
  KvString getMAddrParam() const { return getParameter("maddr"); }
  KvString getMethodParam() const { return getParameter("method"); }
  // 1 without a "ttl" parameter.
  int getTTL() const;
  KvUserParam getUserParam() const;

  using KvURI::parse;
  void parse(KvInputStream& stream) override;
  // The part after "?": name=value pairs separated by "&" (or ";"), each
  // kept with its escapes as read.
  void parseHeader(KvInputStream& stream);
  KvString getString() const override;
  void serialize(KvOutputStream& stream) const override;
  // getString with the password hidden, for logs.
  KvString getMaskedString() const;
  bool operator==(const KvSipURL& other) const;
  // Text with each %-escape undone.
  static std::string sUnescaped(const char* text);

  static const char sToken[];
  static const char DEFAULT_PORT_STRING[];
  static constexpr unsigned DEFAULT_PORT = 5060;

private:
  friend class KvSipURLParser;

  KvString mWrite(const char* password) const;
  bool isParameterPresent(const char* name) const {
    const KvParameters* parameters = m_Parameters.held();
    return parameters != nullptr && parameters->isPresent(name);
  }

  KvString m_User;
  KvString m_Password;
  KvString m_Host;
  unsigned m_Port = DEFAULT_PORT;
  bool m_bHasPort = false;
  // Most URLs have no headers, and some no parameters.
  KvSipLazyParameters m_Parameters;
  KvSipLazyParameters m_Headers;
};
