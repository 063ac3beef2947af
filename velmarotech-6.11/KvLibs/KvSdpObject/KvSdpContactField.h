// The common model of "e=" and "p=": an id (address or number) with an
// optional comment, in one of three written forms.
#pragma once

#include "KvSdpField.h"

class KvSdpContactField : public KvSdpField {
public:
  // 0: the id alone; 1: comment <id>; 2: id (comment).
  int getForm() const { return m_Form; }
  const char* getComment() const { return m_Comment.c_str(); }
  void setComment(const char* comment);

  void write(KvSdpText::Writer& out) const override;

protected:
  KvSdpContactField(const char* token, const char* writeError) : KvSdpField(token), m_WriteError(writeError) {}
  KvSdpContactField(const char* token, const char* writeError, const char* id, const char* comment);

  const char* getId() const { return m_Id.c_str(); }
  void setId(const char* id);
  // Takes the line apart into id, comment and form.
  void takeApart(const KvString& line);

private:
  const char* m_WriteError;
  KvString m_Id;
  KvString m_Comment;
  int m_Form = 0;
};
