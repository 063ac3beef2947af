/*
 * Builds a media description by adding its "m=" field before the attribute, and passes format
 * questions on to that "m=" field.
 */
#include "KvSdpMediaDescription.h"

KvSdpMediaDescription::KvSdpMediaDescription(KvHandle<KvSdpMediaField> media, KvHandle<KvSdpAttributeField> attribute)
    : KvSdpMediaDescription() {
  addField(media);
  addField(attribute);
}

bool KvSdpMediaDescription::isMediaFormatPresent(unsigned format) const {
  KvHandle<KvSdpMediaField> media = getMediaField();
  return !media.isNil() && media->isMediaFormatPresent(format);
}
