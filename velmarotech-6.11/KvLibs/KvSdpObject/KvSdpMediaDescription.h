// An "m=" line with its "i=", "c=", "b=", "k=" and "a=" lines.
#pragma once

#include "KvSdpAttributeField.h"
#include "KvSdpDescription.h"
#include "KvSdpMediaField.h"

class KvSdpMediaDescription : public KvSdpDescription {
public:
  KvSdpMediaDescription() : KvSdpDescription("m", "micbka") {}
  // The attribute field may be nil.
  KvSdpMediaDescription(KvHandle<KvSdpMediaField> media, KvHandle<KvSdpAttributeField> attribute);

  KvHandle<KvSdpMediaField> getMediaField() const { return getField("m"); }
  // False without an "m=" field.
  bool isMediaFormatPresent(unsigned format) const;

  void parse(KvSdpText::Cursor& body) override { KvSdpDescription::parse(body); }
};
