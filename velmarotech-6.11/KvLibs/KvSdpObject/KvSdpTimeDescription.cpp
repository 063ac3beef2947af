/*
 * Builds a time description from ready-made parts, adding the time field before the repeat field.
 */
#include "KvSdpTimeDescription.h"

KvSdpTimeDescription::KvSdpTimeDescription(KvHandle<KvSdpTimeField> time, KvHandle<KvSdpRepeatField> repeat)
    : KvSdpTimeDescription() {
  addField(time);
  addField(repeat);
}
