// The Allow-Events header: one event package per header object.
#pragma once

#include "KvSipTokenHeader.h"

// Keeps no state of its own: the event type is the value text of the token base.
class KvSipAllowEventsHeader : public KvSipTokenHeader {
public:
  explicit KvSipAllowEventsHeader(const char* eventType);

  KvObject* clone() const override { return new KvSipAllowEventsHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAllowEventsHeader(); }

  const char* getEvent() const { return getValueText(); }

  static const char sToken[];

private:
  // Starts without an event type, for sCreate; the null goes on to the base.
  KvSipAllowEventsHeader() : KvSipAllowEventsHeader(nullptr) {}
};
