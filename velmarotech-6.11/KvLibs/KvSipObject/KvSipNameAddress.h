// An optional display name and a URI, written with or without angle
// brackets: the value of From, To, Contact and the routing headers.
#pragma once

#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvSipURL.h"
#include "KvString.h"
#include "KvURI.h"

class KvSipNameAddress : public KvObject {
public:
  // Empty: what headers parse into.
  KvSipNameAddress();
  // The display name as given (not quoted here), a clone of the URI;
  // brackets exactly when there is a display name.
  KvSipNameAddress(const char* displayName, KvHandle<KvURI> uri);
  // Raises the parse errors.
  explicit KvSipNameAddress(const char* text);
  KvSipNameAddress(const KvSipNameAddress& rNameAddress);

  KvObject* clone() const override { return new KvSipNameAddress(*this); }

  const KvString& getDisplayName() const { return m_DisplayName; }
  KvHandle<KvURI> getURI() const { return m_URI; }
  // The held handle itself: a look that counts nothing.
  const KvHandle<KvURI>& heldURI() const { return m_URI; }
  KvString getURLString() const { return m_URI->getString(); }
  // The URI itself when it is a SIP URL, else null.
  KvHandle<KvSipURL> getURL() const;
  bool hasBrackets() const { return m_bBrackets; }
  void setBrackets(bool on) { m_bBrackets = on; }

  void parse(KvInputStream& stream);
  void parse(const char* text);
  void write(KvOutputStream& stream) const;

private:
  // Without the empty URI of a default one: parse() sets the URI at once.
  struct Unparsed {};
  explicit KvSipNameAddress(Unparsed) {}
  void parseUnparsed(KvInputStream& stream);
  friend KvInputStream& operator>>(KvInputStream& stream, KvHandle<KvSipNameAddress>& nameAddress);
  KvSipNameAddress& operator=(const KvSipNameAddress&) = delete;

  KvString m_DisplayName;
  KvHandle<KvURI> m_URI;
  bool m_bBrackets = false;
  bool m_bURIParameters = false;
};

// Makes a default name-address when the handle is null, then parses.
KvInputStream& operator>>(KvInputStream& stream, KvHandle<KvSipNameAddress>& nameAddress);
// Nothing for a null handle.
KvOutputStream& operator<<(KvOutputStream& stream, const KvHandle<KvSipNameAddress>& nameAddress);
