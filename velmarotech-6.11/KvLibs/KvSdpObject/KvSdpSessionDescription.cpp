#include "KvSdpSessionDescription.h"

#include <cstring>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(sdpSessionLogger, "quorvel.kv.KvSdpSessionDescription")

namespace {
// Slots of v to b are written before the time descriptions, z, k and a after.
constexpr unsigned kFirstSlotAfterTimes = 12;
}  // namespace

KvHandle<KvSdpDescription> KvSdpSessionDescription::getDescription(const char* letter) const {
  if (letter != nullptr && strcmp(letter, "t") == 0) return m_TimeList;
  if (letter != nullptr && strcmp(letter, "m") == 0) return m_MediaList;
  return KvHandle<KvSdpDescription>();
}

void KvSdpSessionDescription::addDescription(KvHandle<KvSdpDescription> description) {
  if (description.isNil()) return;
  KvHandle<KvSdpDescription> head = getDescription(description->getToken());
  if (!head.isNil()) {
    if (head.get() == description.get()) {
      Quorvel::Assertion::report("hDesc != hDescription", sdpSessionLogger(), QUORVEL_FILE, __LINE__);
      return;
    }
    head->addNext(description);
  } else if (description->getToken() != nullptr && strcmp(description->getToken(), "t") == 0) {
    m_TimeList = description;
  } else if (description->getToken() != nullptr && strcmp(description->getToken(), "m") == 0) {
    m_MediaList = description;
  } else {
    KvException::sThrow("trying to add unknown description in KvSdpSessionDescription::addDescription()");
  }
}

void KvSdpSessionDescription::parse(KvInputStream& stream) {
  KvSdpDescription::parse(stream);
  while (KvStreamTokenizer::sDiscardWhite(stream) == 't') addDescription(sConstructFrom(stream));
  const int next = KvStreamTokenizer::sDiscardWhite(stream);
  // Session lines such as "z=", "k=" and "a=" may follow the times.
  if (next >= 0 && next != 'm') KvSdpDescription::parse(stream);
  while (KvStreamTokenizer::sDiscardWhite(stream) == 'm') addDescription(sConstructFrom(stream));
}

void KvSdpSessionDescription::serialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(sdpSessionLogger(), "KvSdpSessionDescription::serialize");
  serializeSlots(stream, 0, kFirstSlotAfterTimes);
  serializeDescription(m_TimeList, stream);
  serializeSlots(stream, kFirstSlotAfterTimes, kSlotCount);
  serializeDescription(m_MediaList, stream);
}

void KvSdpSessionDescription::serializeDescription(KvHandle<KvSdpDescription> description, KvOutputStream& stream) {
  Quorvel::TraceScope scope(sdpSessionLogger(), "KvSdpSessionDescription::serializeDescription");
  for (KvHandle<KvSdpDescription> d = description; !d.isNil(); d = d->getNext()) {
    QUORVEL_DEBUG(sdpSessionLogger(), "KvSdpSessionDescription::serializeDescription : hDescription: "
                                          << static_cast<const void*>(d.get()));
    d->serialize(stream);
    if (d->getNext().get() == d.get()) {
      Quorvel::Assertion::report("hDescription != hDescription->getNext()", sdpSessionLogger(), QUORVEL_FILE,
                                 __LINE__);
      return;
    }
  }
}
