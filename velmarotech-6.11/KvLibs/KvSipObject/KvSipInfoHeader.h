// Base of Alert-Info, Call-Info and Error-Info: a URI, written between
// double quotes, followed by parameters.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"
#include "KvURI.h"

class KvSipInfoHeader : public KvSipHeader {
public:
  KvHandle<KvURI> getURI() const { return m_URI; }
  KvString getURIString() const { return m_URI->getString(); }
  KvHandle<KvParameters> getParameters() const { return m_Parameters; }

protected:
  // A URI without scheme and no parameters.
  KvSipInfoHeader(const KvString& token, HeaderID id);
  // Keeps a clone of the URI; a null one gives a URI without scheme.
  KvSipInfoHeader(const KvString& token, HeaderID id, const KvHandle<KvURI>& uri);
  // Clones the URI and the parameters.
  KvSipInfoHeader(const KvSipInfoHeader& other);

  void parseURIAndParameters(KvInputStream& stream);
  void writeURIAndParameters(KvOutputStream& stream) const;

  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override { parseURIAndParameters(stream); }
  void doSerialize(KvOutputStream& stream) const override { writeURIAndParameters(stream); }

private:
  KvHandle<KvURI> m_URI;
  KvHandle<KvParameters> m_Parameters;
};
