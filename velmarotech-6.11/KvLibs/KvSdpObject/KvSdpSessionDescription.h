// The session level of a body: its own lines, then the list of time
// descriptions and the list of media descriptions.
#pragma once

#include "KvSdpDescription.h"

class KvSdpSessionDescription : public KvSdpDescription {
public:
  static constexpr const char* sm_Letters = "vosiuepcbzka";

  KvSdpSessionDescription() : KvSdpDescription("v", sm_Letters) {}

  // The head of the "t" or "m" list; nil for any other text.
  KvHandle<KvSdpDescription> getDescription(const char* letter) const;
  // Appends to the list of the description's token, in order of addition.
  void addDescription(KvHandle<KvSdpDescription> description);

  void parse(KvSdpText::Cursor& body) override;
  void write(KvSdpText::Writer& out) const override;
  // Writes the description and every one after it on its chain.
  static void writeDescriptions(const KvHandle<KvSdpDescription>& description, KvSdpText::Writer& out);

private:
  KvHandle<KvSdpDescription> m_TimeList;
  KvHandle<KvSdpDescription> m_MediaList;
};
