// One line of an SDP body: type letter, "=", value. Subclasses read the value
// text after "=" and write the whole line back, ending in CR LF.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvSerializable.h"
#include "KvString.h"

class KvSdpField : public KvObject, public KvSerializable {
public:
  using Constructor = KvSdpField* (*)();
  // Looked up by the token as read, without making a string of it.
  using ConstructorMap = std::map<std::string, Constructor, std::less<>>;

  // The longest token read; a type token is a letter, three characters
  // leave room for extensions.
  static constexpr unsigned kMaxTokenLength = 3;

  // Kept in the field itself, cut to kMaxTokenLength: a field is made for
  // every line read or written.
  explicit KvSdpField(const char* token);

  // Null for an empty token.
  const char* getToken() const { return m_Token[0] == '\0' ? nullptr : m_Token; }
  KvHandle<KvSdpField> getNext() const { return m_Next; }
  bool getChangedFlag() const { return m_Changed; }

  // Reads the value text that follows "=", normally through the line end.
  virtual void parse(KvInputStream& stream) = 0;

  // Reads one whole line; the stream must support mark and reset.
  static KvHandle<KvSdpField> sConstructFrom(KvInputStream& stream);
  // The first registration of a letter stays.
  static void sAddConstructor(const char* token, Constructor constructor);
  // Made by the first registration and never freed.
  static ConstructorMap* sm_pConstructorMap;

protected:
  void setChangedFlag() { m_Changed = true; }
  void clearChangedFlag() { m_Changed = false; }
  // The letter and "=", the start of every written line.
  void writeHead(KvOutputStream& stream) const;

  // The reading steps shared by the value readers. An empty value is a rest
  // of line of blanks only before its LF; nothing is consumed by the test.
  static bool sIsEmptyValue(KvInputStream& stream);
  // Consumes the rest of an empty value through its LF.
  static void sSkipLine(KvInputStream& stream);
  // Both skip white space first, line ends included; a line consumes its end.
  static KvString sReadLine(KvInputStream& stream);
  static KvString sReadWord(KvInputStream& stream);
  // Reads the value text of a field built from text, when there is one.
  static void sParseText(KvSdpField& field, const char* text);
  // The non-empty pieces between blanks, appended in order.
  static void sSplit(std::vector<KvString>& list, const char* text);
  // The entries joined by single blanks.
  static KvString sJoin(const std::vector<KvString>& list);

private:
  friend class KvSdpDescription;
  // Reads the field's value from its line; throws when more than blanks follow.
  static void sParseOwnLine(KvSdpField& field, KvInputStream& line);
  void addNext(KvHandle<KvSdpField> field);

  char m_Token[kMaxTokenLength + 1] = {};
  bool m_Changed = false;
  KvHandle<KvSdpField> m_Next;
};
