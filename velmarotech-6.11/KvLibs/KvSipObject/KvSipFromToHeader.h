// What From and To share: the tag, and the check after every parse and
// construction that the address is there and that the URL keeps none of the
// parameters and headers that do not belong in these headers.
#pragma once

#include "KvSipAddressHeader.h"

class KvSipFromToHeader : public KvSipAddressHeader {
public:
  // The URI's text, not a SIP URL handle.
  KvString getURL() const { return getNameAddress()->getURLString(); }
  KvString getTag() const { return getParameter(sTagToken); }
  bool isTagPresent() const { return isParameterPresent(sTagToken); }
  // Nothing for a null or empty tag.
  void setTag(const char* tag);

protected:
  // To be parsed: the parse makes the name-address.
  KvSipFromToHeader(const KvString& token, HeaderID id, const char* invalidText);
  // From a name-address (cloned) or a SIP URL, with the parameters cloned.
  KvSipFromToHeader(const KvString& token, HeaderID id, const char* invalidText, KvSipNameAddress* nameAddress,
                    const KvHandle<KvParameters>& parameters);
  KvSipFromToHeader(const KvSipFromToHeader& other) : KvSipAddressHeader(other, false), m_pInvalidText(other.m_pInvalidText) {}

  void doParse(KvInputStream& stream) override;
  void checkValidity();
  // The text constructors: parse, then check once more.
  void parseText(const char* text);

private:
  const char* m_pInvalidText;
};
