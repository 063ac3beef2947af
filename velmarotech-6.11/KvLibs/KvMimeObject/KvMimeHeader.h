// The header block of one MIME entity: four known fields and one slot for
// any other field (the last name read; the values run together).
#pragma once

#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvMimeTypes.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvParameters.h"
#include "KvString.h"

class KvMimeHeader : public KvObject {
public:
  KvMimeHeader(KvMimeContentType type, char* subtype, char* contentID, KvMimeEncoding encoding, char* description);
  KvMimeHeader() : KvMimeHeader(KV_MIME_UNKNOWN, nullptr, nullptr, KV_MIME_ENCODING_NONE, nullptr) {}
  explicit KvMimeHeader(KvInputStream& stream);
  // Shares the texts and both parameter lists.
  KvMimeHeader(const KvMimeHeader& other) = default;

  KvMimeContentType getContentType() const { return m_Type; }
  void setContentType(KvMimeContentType type) { m_Type = type; }
  KvString getContentSubtype() const { return m_Subtype; }
  void setContentSubtype(KvString subtype) { m_Subtype = subtype; }
  KvMimeEncoding getContentTransferEncoding() const { return m_Encoding; }
  void setContentTransferEncoding(KvMimeEncoding encoding) { m_Encoding = encoding; }
  KvString getContentID() const { return m_ContentID; }
  void setContentID(KvString id) { m_ContentID = id; }
  KvString getContentDescription() const { return m_Description; }
  void setContentDescription(KvString description) { m_Description = description; }
  KvString getUnknownHeader() const { return m_UnknownName; }
  void setUnknownHeader(KvString name) { m_UnknownName = name; }
  KvString getUnknownHeaderValue() const { return m_UnknownValue; }
  void setUnknownHeaderValue(KvString value) { m_UnknownValue = value; }
  KvHandle<KvParameters> getContentTypeParam() const { return m_TypeParameters; }
  KvHandle<KvParameters> getUnknownHeaderParam() const { return m_UnknownParameters; }
  void setContentTypeParamValue(const char* name, const char* value) { m_TypeParameters->setValue(name, value); }
  void setUnknownHeaderParamValue(const char* name, const char* value) {
    m_UnknownParameters->setValue(name, value);
  }

  // Reads one header block, leaving its closing empty line unread; true
  // when it held a Content-Type field.
  virtual bool parse(KvInputStream& stream);
  void serialize(KvOutputStream& stream) const;

private:
  void readContentType(KvInputStream& stream);
  void readUnknownValue(KvInputStream& stream);

  KvMimeContentType m_Type;
  KvString m_Subtype;
  KvMimeEncoding m_Encoding;
  KvString m_ContentID;
  KvString m_Description;
  KvString m_UnknownName;
  KvString m_UnknownValue;
  KvHandle<KvParameters> m_TypeParameters;
  KvHandle<KvParameters> m_UnknownParameters;
};
