// A telephone URL: the number as written (with its "+" when global) and its
// parameters.
#pragma once

#include "KvParameters.h"
#include "KvURI.h"

class KvTelURL : public KvURI {
public:
  KvTelURL();
  explicit KvTelURL(const char* text);
  // Shares the number and clones the parameters.
  KvTelURL(const KvTelURL& other);

  KvObject* clone() const override { return new KvTelURL(*this); }

  // Null when no number was parsed.
  const char* getPhoneNumber() const { return m_Number.c_str(); }
  bool isGlobalNumber() const { return m_bGlobal; }
  KvHandle<KvParameters> getParameters() const { return m_Parameters; }
  KvString getParameter(const char* name) const { return m_Parameters->getValue(name); }
  bool hasParameters() const override { return !m_Parameters->empty(); }

  using KvURI::parse;
  void parse(KvInputStream& stream) override;
  KvString getString() const override;
  bool operator==(const KvTelURL& other) const { return getString() == other.getString(); }

  static const char sToken[];

private:
  KvString m_Number;
  KvHandle<KvParameters> m_Parameters;
  bool m_bGlobal = false;
};
