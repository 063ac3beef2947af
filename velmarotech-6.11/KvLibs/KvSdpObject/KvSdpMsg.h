// A whole SDP body: one session description, read from text or built from
// parts, written with CR LF line ends in RFC 4566 order.
#pragma once

#include "KvSdpAttributeField.h"
#include "KvSdpBandwidthField.h"
#include "KvSdpConnectionField.h"
#include "KvSdpEmailField.h"
#include "KvSdpInformationField.h"
#include "KvSdpKeyField.h"
#include "KvSdpMediaDescription.h"
#include "KvSdpOriginField.h"
#include "KvSdpPhoneField.h"
#include "KvSdpProtocolVersionField.h"
#include "KvSdpSessionDescription.h"
#include "KvSdpSessionNameField.h"
#include "KvSdpTimeDescription.h"
#include "KvSdpTimeZoneField.h"
#include "KvSdpUriField.h"

class KvSdpMsg : public KvObject, public KvSerializable {
public:
  KvSdpMsg() = default;
  // Reads the body; a null text gives a message without a session description.
  explicit KvSdpMsg(const char* text);
  // A "v=0" line, the four fields and the two descriptions; nil ones skipped.
  KvSdpMsg(KvHandle<KvSdpOriginField> origin, KvHandle<KvSdpSessionNameField> name, KvHandle<KvSdpEmailField> email,
           KvHandle<KvSdpConnectionField> connection, KvHandle<KvSdpTimeDescription> time,
           KvHandle<KvSdpMediaDescription> media);
  KvSdpMsg(KvHandle<KvSdpOriginField> origin, KvHandle<KvSdpSessionNameField> name, KvHandle<KvSdpPhoneField> phone,
           KvHandle<KvSdpConnectionField> connection, KvHandle<KvSdpTimeDescription> time,
           KvHandle<KvSdpMediaDescription> media);

  // Replaces the session description with the one read.
  void parse(KvSdpText::Cursor& body);
  void serialize(KvOutputStream& stream) const override;

  // The first session-level field of the letter; nil when none.
  KvHandle<KvSdpField> getField(const char* letter) const;
  KvHandle<KvSdpProtocolVersionField> getProtocolVersionField() const { return getField("v"); }
  KvHandle<KvSdpOriginField> getOriginField() const { return getField("o"); }
  KvHandle<KvSdpSessionNameField> getSessionNameField() const { return getField("s"); }
  KvHandle<KvSdpInformationField> getInformationField() const { return getField("i"); }
  KvHandle<KvSdpUriField> getUriField() const { return getField("u"); }
  KvHandle<KvSdpEmailField> getEmailField() const { return getField("e"); }
  KvHandle<KvSdpPhoneField> getPhoneField() const { return getField("p"); }
  KvHandle<KvSdpConnectionField> getConnectionField() const { return getField("c"); }
  KvHandle<KvSdpBandwidthField> getBandwidthField() const { return getField("b"); }
  KvHandle<KvSdpTimeZoneField> getTimeZoneField() const { return getField("z"); }
  KvHandle<KvSdpKeyField> getKeyField() const { return getField("k"); }
  KvHandle<KvSdpAttributeField> getAttributeField() const { return getField("a"); }

  KvHandle<KvSdpTimeDescription> getTimeDescription() const { return getDescription("t"); }
  KvHandle<KvSdpMediaDescription> getMediaDescription() const { return getDescription("m"); }
  // The first media description listing the payload type; nil when none.
  KvHandle<KvSdpMediaDescription> getMediaDescription(unsigned payloadType) const;

  // Both make the session description when there is none yet.
  void addField(KvHandle<KvSdpField> field);
  void addDescription(KvHandle<KvSdpDescription> description);

private:
  KvHandle<KvSdpDescription> getDescription(const char* letter) const;
  KvSdpSessionDescription& session();
  void build(KvHandle<KvSdpField> origin, KvHandle<KvSdpField> name, KvHandle<KvSdpField> contact,
             KvHandle<KvSdpField> connection, KvHandle<KvSdpDescription> time, KvHandle<KvSdpDescription> media);

  KvHandle<KvSdpSessionDescription> m_Session;
};
