// A URI: the scheme and, for a scheme no class models, the text after the
// colon. The SIP and tel URLs derive from it; sConstructFrom picks the class
// from the first letters of the text.
#pragma once

#include <type_traits>

#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvString.h"

class KvURI : public KvObject {
public:
  using Constructor = KvURI* (*)();

  explicit KvURI(const char* scheme);

  KvObject* clone() const override { return new KvURI(*this); }

  const KvString& getScheme() const { return m_Scheme; }
  const KvString& getSchemeData() const { return m_SchemeData; }
  bool isSipURL() const { return m_bSipURL; }
  bool operator==(const KvURI& other) const;

  virtual bool hasParameters() const { return false; }
  virtual bool hasHeaders() const { return false; }
  virtual KvString getString() const;
  virtual void parse(KvInputStream& stream);
  void parse(const char* text);
  // Writes getString's text.
  virtual void serialize(KvOutputStream& stream) const;

  // uriParameters: whether a ";" after an unbracketed SIP host still starts
  // URL parameters (a bare URI) or ends the URL (inside a header's value).
  static KvHandle<KvURI> sConstructFrom(KvInputStream& stream, bool uriParameters);
  // The first registration of a scheme wins.
  static void sAddConstructor(const char* scheme, Constructor constructor);

protected:
  // Copies scheme, scheme data and the URI-parameters flag, never the SIP
  // URL flag.
  KvURI(const KvURI& other);
  // A scheme text made once and shared, so that a URL made per message
  // copies no text for it.
  explicit KvURI(const KvString& scheme) : m_Scheme(scheme) {}
  KvURI& operator=(const KvURI&) = delete;

  bool getURIParameters() const { return m_bURIParameters; }
  void setURIParameters(bool on) { m_bURIParameters = on; }
  void setSipURL() { m_bSipURL = true; }
  void setScheme(const char* scheme) { m_Scheme = scheme; }

private:
  friend class KvSipMessage;
  friend class KvSipNameAddress;

  // A new URI of the class registered for the scheme, or a generic one.
  static KvURI* sConstruct(const char* scheme);
  // A SIP URL read from where the stream stands, for a caller that already
  // knows the scheme (a name-address that has seen "sip:"): no second look.
  static KvHandle<KvURI> sConstructSipURL(KvInputStream& stream, bool uriParameters);
  // Whether the bytes start "<"? "sip:", as most URLs are written: the SIP
  // scheme known without a step per letter.
  static bool sShowsSipScheme(const unsigned char* data, unsigned length);
  void setSchemeData(const char* data) { m_SchemeData = data; }

  KvString m_Scheme;
  KvString m_SchemeData;
  bool m_bSipURL = false;
  bool m_bURIParameters = false;
};

// Writes the URI's text; serves handles on every URI class.
template <class T>
  requires std::is_base_of_v<KvURI, T>
KvOutputStream& operator<<(KvOutputStream& stream, const KvHandle<T>& uri) {
  uri->serialize(stream);
  return stream;
}
