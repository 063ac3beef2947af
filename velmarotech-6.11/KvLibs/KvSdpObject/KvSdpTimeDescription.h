// A "t=" line with its "r=" lines.
#pragma once

#include "KvSdpDescription.h"
#include "KvSdpRepeatField.h"
#include "KvSdpTimeField.h"

class KvSdpTimeDescription : public KvSdpDescription {
public:
  KvSdpTimeDescription() : KvSdpDescription("t", "tr") {}
  // The repeat field may be nil.
  KvSdpTimeDescription(KvHandle<KvSdpTimeField> time, KvHandle<KvSdpRepeatField> repeat);

  KvHandle<KvSdpTimeField> getTimeField() const { return getField("t"); }
  KvHandle<KvSdpRepeatField> getRepeatField() const { return getField("r"); }

  void parse(KvSdpText::Cursor& body) override { KvSdpDescription::parse(body); }
};
