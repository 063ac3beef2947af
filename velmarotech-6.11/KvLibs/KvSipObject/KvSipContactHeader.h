// The Contact header: "*" or a name-address with header parameters (q,
// action, expires among them).
#pragma once

#include "KvSipAddressHeader.h"

class KvSipContactHeader : public KvSipAddressHeader {
public:
  explicit KvSipContactHeader(const char* text);
  // Cloned; a null handle gives a default name-address.
  explicit KvSipContactHeader(const KvHandle<KvSipNameAddress>& nameAddress);
  KvSipContactHeader(const KvSipContactHeader& other) : KvSipAddressHeader(other, false), m_bWildCard(other.m_bWildCard) {}

  KvObject* clone() const override { return new KvSipContactHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipContactHeader(); }

  bool isWildCard() const { return m_bWildCard; }
  // These setters put the address in brackets, so the URL's parameters
  // stay apart from the header's.
  KvString getQValue() const { return getParameter("q"); }
  void setQValue(const char* value) { setParameterInBrackets("q", value); }
  void removeQValue() { removeParameter("q"); }
  void setAction(const char* value) { setParameterInBrackets("action", value); }
  void removeAction() { removeParameter("action"); }
  KvString getExpires() const { return getParameter("expires"); }
  void setExpires(const char* value) { setParameterInBrackets("expires", value); }
  void removeExpires() { removeParameter("expires"); }

  static const char sToken[];
  static const char sCompactToken[];

protected:
  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  // To be parsed: the parse makes the name-address.
  KvSipContactHeader();

  bool m_bWildCard = false;
};
