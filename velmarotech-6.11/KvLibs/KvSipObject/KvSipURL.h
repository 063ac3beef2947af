// A SIP URL: user, password, host, port, URL parameters and URL headers.
// The secure scheme is not supported: "sips" is refused as no SIP scheme.
#pragma once

#include <atomic>
#include <string>

#include "KvParameters.h"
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
  ~KvSipURL() override;

  KvObject* clone() const override { return new KvSipURL(*this); }

  const KvString& getUser() const { return m_User; }
  const KvString& getUserPassword() const { return m_Password; }
  const KvString& getHost() const { return m_Host; }
  unsigned getPort() const { return m_bHasPort ? m_Port : DEFAULT_PORT; }
  bool hasPort() const { return m_bHasPort; }

  // The lists themselves: changes through them change the URL.
  KvHandle<KvParameters> getParameters() const { return m_Parameters; }
  KvHandle<KvParameters> getHeaders() const { return headerList(); }
  bool hasParameters() const override { return !m_Parameters->empty(); }
  bool hasHeaders() const override {
    const KvParameters* headers = heldHeaders();
    return headers != nullptr && !headers->empty();
  }
  virtual unsigned numParameters() const { return m_Parameters->size(); }
  virtual unsigned numHeaders() const {
    const KvParameters* headers = heldHeaders();
    return headers != nullptr ? headers->size() : 0;
  }
  KvString getParameter(const char* name) const { return m_Parameters->getValue(name); }
  // The header's value with its escapes undone; the list holds them as read.
  KvString getHeader(const char* name) const;
  void setParameter(const char* name, const char* value) { m_Parameters->setValue(name, value); }
  void removeParameter(const char* name) { m_Parameters->removeValue(name); }
  void removeParameters(std::initializer_list<const char*> names) { m_Parameters->removeValues(names); }
  void clearParameters() { m_Parameters->clear(); }
  void removeHeader(const char* name) {
    if (KvParameters* headers = heldHeaders()) headers->removeValue(name);
  }
  void clearHeaders() {
    if (KvParameters* headers = heldHeaders()) headers->clear();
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
  // The header list once made, else null.
  KvParameters* heldHeaders() const { return m_pHeaders.load(std::memory_order_acquire); }
  // Made on first need, by whichever thread comes first.
  KvParameters* headerList() const;

  KvString m_User;
  KvString m_Password;
  KvString m_Host;
  unsigned m_Port = DEFAULT_PORT;
  bool m_bHasPort = false;
  KvHandle<KvParameters> m_Parameters;
  // Most URLs have no headers: the list is made when one is set or asked
  // for. It holds one count on the list.
  mutable std::atomic<KvParameters*> m_pHeaders{nullptr};
};
