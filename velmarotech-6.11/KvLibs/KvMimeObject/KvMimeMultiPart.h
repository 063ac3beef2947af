// An entity made of parts separated by delimiter lines of its boundary.
#pragma once

#include <vector>

#include "KvMimePart.h"

class KvMimeMultiPart : public KvMimePart {
public:
  explicit KvMimeMultiPart(char* boundary = nullptr) : m_Boundary(boundary) {}
  KvMimeMultiPart(KvInputStream& stream, char* boundary);

  // The new part count.
  int addPart(KvHandle<KvMimePart> part);
  int getPartCount() const { return m_PartCount; }
  // The part at the iteration position, which moves on; nil after the last.
  KvHandle<KvMimePart> getPartNext();
  KvString getBoundary() const { return m_Boundary; }

  // This level only; a null subtype matches any.
  KvHandle<KvMimePart> getPartByType(KvMimeContentType type, const char* subtype) const;
  bool removePartByType(KvMimeContentType type, const char* subtype);
  // Depth first through nested multiparts.
  KvHandle<KvMimePart> getPartByID(const char* id) const;
  bool removePartByID(const char* id);
  // Removes that very object, here or in a nested multipart.
  bool removePart(KvHandle<KvMimePart> part);

  bool parse(KvInputStream& stream, KvString boundary) override { return parse(stream, boundary.c_str()); }
  bool parse(KvInputStream& stream, const char* boundary) override;
  void serialize(KvOutputStream& stream) override;

  // Nested multiparts deeper than this are refused.
  static constexpr unsigned kMaxNesting = 10;

protected:
  // Copies the header and the changed flag only: no parts, no boundary.
  KvMimeMultiPart(const KvMimeMultiPart& other) : KvMimePart(other) {}
  void resetIteration() { m_Position = 0; }

private:
  bool parseAt(KvInputStream& stream, const char* boundary, unsigned depth);
  // Skips lines up to the delimiter; false at the close delimiter or the end.
  bool skipToDelimiter(KvInputStream& stream) const;
  bool removeAt(size_t index);

  int m_PartCount = 0;
  KvString m_Boundary;
  std::vector<KvHandle<KvMimePart>> m_Parts;
  int m_Position = 0;
};
