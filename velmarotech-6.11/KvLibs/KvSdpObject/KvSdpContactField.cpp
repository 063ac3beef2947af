/*
 * Splits a contact line into id, comment and form, and writes it back in the form it was read in.
 * The subclass supplies the line's letter and the error text for a missing id.
 */
#include "KvSdpContactField.h"

#include "KvException.h"
#include "KvSdpText.h"

using KvSdpText::part;

KvSdpContactField::KvSdpContactField(const char* token, const char* writeError, const char* id, const char* comment)
    : KvSdpField(token), m_WriteError(writeError), m_Id(id), m_Comment(comment) {}

void KvSdpContactField::setComment(const char* comment) {
  m_Comment = comment;
  setChangedFlag();
}

void KvSdpContactField::setId(const char* id) {
  m_Id = id;
  setChangedFlag();
}

void KvSdpContactField::takeApart(const KvString& line) {
  const int paren = line.indexOf("(");
  const int angle = line.indexOf("<");
  // Parentheses are looked for first, so a line with both kinds of bracket is read as form 2.
  if (paren >= 0) {
    // The blank before "(" separates the id from the comment.
    const int close = line.indexOf(")", paren);
    m_Form = 2;
    // In "a@x (Ann)" the "(" is at 4, so the id is characters 0 to 2 and the comment runs from 5
    // up to the ")" at 8.
    m_Id = part(line, 0, paren - 1);
    m_Comment = part(line, paren + 1, close >= 0 ? close : static_cast<int>(line.length()));
  } else if (angle >= 0) {
    const int close = line.indexOf(">", angle);
    m_Form = 1;
    m_Comment = part(line, 0, angle - 1);
    // Without a closing ">" the id stays empty, which write refuses.
    m_Id = close >= 0 ? part(line, angle + 1, close) : KvString();
  } else {
    m_Form = 0;
    m_Id = line;
  }
}

void KvSdpContactField::write(KvSdpText::Writer& out) const {
  if (m_Id.empty()) KvException::sThrow(m_WriteError);
  writeHead(out);
  if (m_Form == 1) {
    out << m_Comment << " <" << m_Id << ">";
  } else if (m_Form == 2) {
    out << m_Id << " (" << m_Comment << ")";
  } else {
    out << m_Id;
  }
  out << KvSdpText::kCrLf;
}
