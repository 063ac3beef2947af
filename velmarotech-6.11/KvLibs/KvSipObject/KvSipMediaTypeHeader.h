// Base of the headers whose value is a media type or range with parameters
// (Accept, Content-Type): type "/" subtype, then ";" and the parameters up
// to the next comma.
#pragma once

#include "KvSipParameterHeader.h"

class KvSipMediaTypeHeader : public KvSipParameterHeader {
public:
  const KvString& getType() const { return m_Type; }
  const KvString& getSubType() const { return m_SubType; }

protected:
  // invalidText: the parse error of an empty type or subtype.
  KvSipMediaTypeHeader(const KvString& token, HeaderID id, const char* invalidText);
  KvSipMediaTypeHeader(const KvSipMediaTypeHeader& other)
      : KvSipParameterHeader(other, false),
        m_pInvalidText(other.m_pInvalidText),
        m_Type(other.m_Type),
        m_SubType(other.m_SubType) {}

  // Type "/" subtype.
  KvString getMediaText() const;
  // Null gives "*/*"; the text before the first "/" is the type and the
  // rest the subtype, parameters and all; without "/" the subtype is "*".
  void setMediaText(const char* text);
  void setTypes(const char* type, const char* subType);

  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  // The usual "type/subtype", plain tokens, where the stream shows its
  // bytes; false, with nothing read, for any other form.
  bool parseTypesInPlace(KvInputStream& stream);

  const char* m_pInvalidText;
  KvString m_Type;
  KvString m_SubType;
};
