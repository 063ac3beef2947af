// Base of the headers whose value is followed by ";"-separated parameters:
// Accept, Content-Type, Content-Disposition and Event.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"

class KvSipParameterHeader : public KvSipHeader {
public:
  // Empty when absent.
  KvString getParameter(const char* name) const { return m_Parameters->getValue(name); }
  // The list itself, never null.
  KvHandle<KvParameters> getParameters() const { return m_Parameters; }
  bool isParameterPresent(const char* name) const { return m_Parameters->isPresent(name); }
  void setParameter(const char* name, const char* value) { m_Parameters->setValue(name, value); }
  void removeParameter(const char* name) { m_Parameters->removeValue(name); }

protected:
  KvSipParameterHeader(const KvString& token, HeaderID id);
  // The copy gets its own list unless shareParameters.
  KvSipParameterHeader(const KvSipParameterHeader& other, bool shareParameters);

  // ";" and the list, when it holds any parameter.
  void writeParameters(KvOutputStream& stream) const;

private:
  KvHandle<KvParameters> m_Parameters;
};
