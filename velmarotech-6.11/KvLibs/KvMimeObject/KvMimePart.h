// A MIME entity: an optional header block and content that reads itself
// up to the next delimiter of the boundary it is given.
#pragma once

#include "KvHandle.h"
#include "KvMimeHeader.h"

class KvMimePart : public KvObject {
public:
  KvMimePart() = default;
  // Reads nothing: the subclasses read the content.
  explicit KvMimePart(KvInputStream&) {}

  KvHandle<KvMimeHeader> getHeader() const { return m_Header; }
  void setHeader(KvHandle<KvMimeHeader> header) { m_Header = header; }
  bool getChangedFlag() const { return m_Changed; }

  // True when this part was the last of its multipart.
  virtual bool parse(KvInputStream& stream, KvString boundary) = 0;
  virtual bool parse(KvInputStream& stream, const char* boundary) = 0;
  virtual void serialize(KvOutputStream& stream) = 0;

protected:
  KvMimePart(const KvMimePart& other) = default;
  void setChangedFlag() { m_Changed = true; }
  void clearChangedFlag() { m_Changed = false; }

private:
  KvHandle<KvMimeHeader> m_Header;
  bool m_Changed = false;
};
