/*
 * Holds one session description and passes reading, writing and lookups on to it. The description
 * comes from a parsed body, from the constructors that take parts, or is made empty by the first
 * addField or addDescription that needs it. Until there is one, lookups give nil and serialize
 * throws.
 */
#include "KvSdpMsg.h"

#include <cstring>
#include <utility>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

KvSdpMsg::KvSdpMsg(const char* text) {
  if (text == nullptr) return;
  KvSdpText::Cursor body{std::string_view(text)};
  parse(body);
}

KvSdpMsg::KvSdpMsg(KvHandle<KvSdpOriginField> origin, KvHandle<KvSdpSessionNameField> name,
                   KvHandle<KvSdpEmailField> email, KvHandle<KvSdpConnectionField> connection,
                   KvHandle<KvSdpTimeDescription> time, KvHandle<KvSdpMediaDescription> media) {
  build(origin, name, email, connection, time, media);
}

KvSdpMsg::KvSdpMsg(KvHandle<KvSdpOriginField> origin, KvHandle<KvSdpSessionNameField> name,
                   KvHandle<KvSdpPhoneField> phone, KvHandle<KvSdpConnectionField> connection,
                   KvHandle<KvSdpTimeDescription> time, KvHandle<KvSdpMediaDescription> media) {
  build(origin, name, phone, connection, time, media);
}

// Shared by both constructors that take parts: the contact is an e-mail or a phone field, hence
// the base class handles. The version is added first, then the fields in the order of their lines,
// then the descriptions.
void KvSdpMsg::build(KvHandle<KvSdpField> origin, KvHandle<KvSdpField> name, KvHandle<KvSdpField> contact,
                     KvHandle<KvSdpField> connection, KvHandle<KvSdpDescription> time,
                     KvHandle<KvSdpDescription> media) {
  m_Session = new KvSdpSessionDescription;
  m_Session->addField(new KvSdpProtocolVersionField("0"));
  for (const KvHandle<KvSdpField>& field : {origin, name, contact, connection}) m_Session->addField(field);
  m_Session->addDescription(time);
  m_Session->addDescription(media);
}

void KvSdpMsg::parse(KvSdpText::Cursor& body) {
  // The letter is looked at but not consumed, so the session description still reads the whole
  // "v=" line.
  if (body.discardWhite() != 'v') KvSdpParseError::sThrow("SDP Message does not begin with 'v'");
  // Made here rather than through the table by letter: the handle then
  // takes it without a run-time type test.
  KvHandle<KvSdpSessionDescription> session(new KvSdpSessionDescription);
  session->parse(body);
  // Moved in only after the whole body was read: when parse throws, the message keeps the
  // description it had.
  m_Session = std::move(session);
}

void KvSdpMsg::serialize(KvOutputStream& stream) const {
  if (m_Session.isNil()) KvException::sThrow("Session Description is invalid in KvSdpMsg::serialize()");
  m_Session->serialize(stream);
  stream.flush();
}

KvHandle<KvSdpField> KvSdpMsg::getField(const char* letter) const {
  return m_Session.isNil() ? KvHandle<KvSdpField>() : m_Session->getField(letter);
}

KvHandle<KvSdpDescription> KvSdpMsg::getDescription(const char* letter) const {
  return m_Session.isNil() ? KvHandle<KvSdpDescription>() : m_Session->getDescription(letter);
}

KvHandle<KvSdpMediaDescription> KvSdpMsg::getMediaDescription(unsigned payloadType) const {
  // A message without a session description gives nil from the start, so the loop ends at once.
  for (KvHandle<KvSdpMediaDescription> d = getMediaDescription(); !d.isNil(); d = d->getNext()) {
    if (d->isMediaFormatPresent(payloadType)) return d;
  }
  return KvHandle<KvSdpMediaDescription>();
}

// Gives the adding methods a description to work on in an empty message; the const lookups test
// for nil instead and make nothing.
KvSdpSessionDescription& KvSdpMsg::session() {
  if (m_Session.isNil()) m_Session = new KvSdpSessionDescription;
  return *m_Session;
}

void KvSdpMsg::addField(KvHandle<KvSdpField> field) {
  if (field.isNil()) return;
  const char* token = field->getToken();
  // strchr looks at one character, so the length test keeps a longer token from passing on its
  // first letter. All this comes before session(), so a refused field does not leave a new, empty
  // description behind.
  if (token == nullptr || strlen(token) != 1 || strchr(KvSdpSessionDescription::sm_Letters, *token) == nullptr) {
    KvSdpParseError::sThrow("Attempting to insert invalid field at Session-level");
  }
  session().addField(field);
}

void KvSdpMsg::addDescription(KvHandle<KvSdpDescription> description) { session().addDescription(description); }
