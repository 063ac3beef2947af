/*
 * Reads, holds and writes a whole session: its own lines in the base's slots, and two chains of
 * time and media descriptions linked through m_Next. The next letter in the body decides which
 * stage of parse() runs, and addDescription() sorts each new description into its chain by token.
 * Writing puts the time chain between two ranges of slots and the media chain last.
 */
#include "KvSdpSessionDescription.h"

#include <cstring>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include "KvException.h"

QUORVEL_FILE_LOGGER(sdpSessionLogger, "quorvel.kv.KvSdpSessionDescription")

namespace {
// Slots of v to b are written before the time descriptions, z, k and a after.
constexpr unsigned kFirstSlotAfterTimes = 12;
}  // namespace

KvHandle<KvSdpDescription> KvSdpSessionDescription::getDescription(const char* letter) const {
  // A list that has no entries yet also gives nil, which addDescription() takes as the sign to
  // store the first one as head.
  if (letter != nullptr && strcmp(letter, "t") == 0) return m_TimeList;
  if (letter != nullptr && strcmp(letter, "m") == 0) return m_MediaList;
  return KvHandle<KvSdpDescription>();
}

void KvSdpSessionDescription::addDescription(KvHandle<KvSdpDescription> description) {
  if (description.isNil()) return;
  KvHandle<KvSdpDescription> head = getDescription(description->getToken());
  if (!head.isNil()) {
    // Appending the head to itself would close the chain into a loop, so this is reported and the
    // chain left as it was.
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

void KvSdpSessionDescription::parse(KvSdpText::Cursor& body) {
  KvSdpDescription::parse(body);
  while (body.discardWhite() == 't') addDescription(sConstructFrom(body));
  // The value is -1 at the end of the body and 'm' when media follows the times directly; in both
  // cases the base has no session lines left to read.
  const int next = body.discardWhite();
  // Session lines such as "z=", "k=" and "a=" may follow the times.
  if (next >= 0 && next != 'm') KvSdpDescription::parse(body);
  while (body.discardWhite() == 'm') addDescription(sConstructFrom(body));
}

void KvSdpSessionDescription::write(KvSdpText::Writer& out) const {
  writeSlots(out, 0, kFirstSlotAfterTimes);
  writeDescriptions(m_TimeList, out);
  writeSlots(out, kFirstSlotAfterTimes, kSlotCount);
  writeDescriptions(m_MediaList, out);
}

void KvSdpSessionDescription::writeDescriptions(const KvHandle<KvSdpDescription>& description,
                                                KvSdpText::Writer& out) {
  // A nil head, as for a session without media, writes nothing.
  for (const KvSdpDescription* d = description.get(); d != nullptr; d = d->m_Next.get()) {
    d->write(out);
    // Tested after the write, so a description linked to itself is written once and the loop then
    // ends instead of running forever.
    if (d->m_Next.get() == d) {
      Quorvel::Assertion::report("hDescription != hDescription->getNext()", sdpSessionLogger(), QUORVEL_FILE,
                                 __LINE__);
      return;
    }
  }
}
