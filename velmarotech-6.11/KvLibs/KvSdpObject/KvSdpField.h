// One line of an SDP body: type letter, "=", value. Subclasses read the value
// text after "=" and write the whole line back, ending in CR LF.
#pragma once

#include <vector>

#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvSdpText.h"
#include "KvSerializable.h"
#include "KvString.h"

class KvSdpField : public KvObject, public KvSerializable {
public:
  using Constructor = KvSdpField* (*)();

  // The longest token read; a type token is a letter, three characters
  // leave room for extensions.
  static constexpr unsigned kMaxTokenLength = 3;

  // Kept in the field itself, cut to kMaxTokenLength: a field is made for
  // every line read or written. Inline, as the classes give their letter
  // as a literal.
  explicit KvSdpField(const char* token) {
    for (unsigned i = 0; token != nullptr && i < kMaxTokenLength && token[i] != '\0'; ++i) m_Token[i] = token[i];
  }

  // Null for an empty token.
  const char* getToken() const { return m_Token[0] == '\0' ? nullptr : m_Token; }
  KvHandle<KvSdpField> getNext() const { return m_Next; }
  bool getChangedFlag() const { return m_Changed; }

  // Reads the value text that follows "=", normally through the line end.
  virtual void parse(KvSdpText::Cursor& text) = 0;
  // The whole line, ending in CR LF.
  void serialize(KvOutputStream& stream) const override;
  virtual void write(KvSdpText::Writer& out) const = 0;

  // Reads one whole line; the stream must support mark and reset.
  static KvHandle<KvSdpField> sConstructFrom(KvInputStream& stream);
  // The same from a body in memory, which the cursor goes through.
  static KvHandle<KvSdpField> sConstructFrom(KvSdpText::Cursor& body);
  // The class of a type letter (a to z); the first registration stays.
  static void sAddConstructor(const char* token, Constructor constructor);

protected:
  void setChangedFlag() { m_Changed = true; }
  void clearChangedFlag() { m_Changed = false; }
  // The letter and "=", the start of every written line; inline as the
  // rest of the line's text is.
  [[gnu::always_inline]] void writeHead(KvSdpText::Writer& out) const {
    if (m_Token[0] != '\0' && m_Token[1] == '\0') {
      out << m_Token[0] << '=';
    } else {
      writeLongHead(out);
    }
  }

  // The reading steps shared by the value readers. An empty value is a rest
  // of line of blanks only before its LF; nothing is consumed by the test.
  static bool sIsEmptyValue(const KvSdpText::Cursor& text) { return text.isEmptyLine(); }
  // Reads the value text of a field built from text, when there is one.
  static void sParseText(KvSdpField& field, const char* text);
  // The non-empty pieces between blanks, appended in order.
  static void sSplit(std::vector<KvString>& list, const char* text);
  static void sSplit(std::vector<KvString>& list, std::string_view text);
  // The entries joined by single blanks.
  static KvString sJoin(const std::vector<KvString>& list);

private:
  friend class KvSdpDescription;
  // Reads the field's value from its line; throws when more than blanks follow.
  static void sParseOwnLine(KvSdpField& field, KvSdpText::Cursor& line);
  // Holds the field made for a line and reads it. The field reads its own
  // line only: text it left there would otherwise be read as the next
  // field, and written back as a line of its own.
  static KvHandle<KvSdpField> sMakeFromLine(KvSdpField* made, KvSdpText::Cursor& line);
  // Registered classes by letter a to z.
  static Constructor sm_Constructors[26];
  void addNext(KvHandle<KvSdpField> field);
  void writeLongHead(KvSdpText::Writer& out) const;

  char m_Token[kMaxTokenLength + 1] = {};
  bool m_Changed = false;
  KvHandle<KvSdpField> m_Next;
};
