#include "KvSdpDescription.h"

#include <cstring>
#include <utility>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include "KvException.h"
#include "KvSdpParseError.h"

QUORVEL_FILE_LOGGER(sdpDescriptionLogger, "quorvel.kv.KvSdpDescription")

// Slots in order hold v, t, m, o, s, i, u, e, p, c, b, r, z, k, a.
const unsigned KvSdpDescription::sm_FieldOrder[26] = {14, 10, 9,  15, 7,  15, 15, 15, 5,  15, 13, 15, 2,
                                                      15, 3,  8,  15, 11, 4,  1,  6,  0,  15, 15, 15, 12};

KvSdpDescription::Constructor KvSdpDescription::sm_Constructors[26] = {};

unsigned KvSdpDescription::sGetFieldPosition(const char* letter) {
  if (letter == nullptr || *letter < 'a' || *letter > 'z') return kSlotCount;
  return sm_FieldOrder[static_cast<unsigned>(*letter) - sm_TokenOffset];
}

bool KvSdpDescription::isFieldInDescription(const char* letter) const {
  return letter != nullptr && std::strstr(m_Letters, letter) != nullptr;
}

KvHandle<KvSdpField> KvSdpDescription::getField(const char* letter) const {
  const unsigned slot = sGetFieldPosition(letter);
  return slot < kSlotCount ? m_Fields[slot] : KvHandle<KvSdpField>();
}

void KvSdpDescription::addField(KvHandle<KvSdpField> field) {
  if (field.isNil()) return;
  // One letter of ours: a longer token such as "ka" would pass a substring
  // test and then break the typed getters of the slot it lands in.
  const char* token = field->getToken();
  if (token == nullptr || token[1] != '\0' || !takes(token[0])) {
    KvException::sThrow("field doesn't belong in this description type KvSdpDescription::addField()");
  }
  const unsigned position = sm_FieldOrder[static_cast<unsigned>(token[0]) - sm_TokenOffset];
  KvHandle<KvSdpField>& slot = m_Fields[position];
  KvSdpField* const added = field.get();
  if (slot.isNil()) {
    slot = std::move(field);
    m_UsedSlots |= uint32_t{1} << position;
  } else if (position == m_TailSlot) {
    // The attribute lines of a body come one after another: each goes after
    // the one before without a walk down the chain.
    m_Tail->m_Next = std::move(field);
  } else {
    slot->addNext(std::move(field));
  }
  m_TailSlot = position;
  m_Tail = added;
  while (!m_Tail->m_Next.isNil()) m_Tail = m_Tail->m_Next.get();
}

bool KvSdpDescription::checkForChangeFlag() const {
  for (const KvHandle<KvSdpField>& head : m_Fields) {
    for (KvHandle<KvSdpField> f = head; !f.isNil(); f = f->getNext()) {
      if (f->getChangedFlag()) return true;
    }
  }
  return false;
}

void KvSdpDescription::addNext(KvHandle<KvSdpDescription> next) {
  if (m_Next.get() == next.get()) {
    Quorvel::Assertion::report("m_Next != hNext", sdpDescriptionLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (m_Next.isNil()) {
    m_Next = next;
  } else {
    m_Next->addNext(next);
  }
}

bool KvSdpDescription::sIsDescriptionLetter(int letter) {
  return letter >= 'a' && letter <= 'z' && sm_Constructors[letter - 'a'] != nullptr;
}

void KvSdpDescription::parse(KvSdpText::Cursor& body) {
  addField(KvSdpField::sConstructFrom(body));
  for (;;) {
    const int next = body.discardWhite();
    // A repeated "v=" is one more session line, as it is after the times:
    // ending the session's lines there would lose the times that follow
    // once the message is written with its "v=" lines together.
    if (!takes(next) || (sIsDescriptionLetter(next) && next != 'v')) return;
    addField(KvSdpField::sConstructFrom(body));
  }
}

void KvSdpDescription::writeSlots(KvSdpText::Writer& out, unsigned first, unsigned last) const {
  const uint32_t range = (uint32_t{1} << last) - (uint32_t{1} << first);
  for (uint32_t used = m_UsedSlots & range; used != 0; used &= used - 1) {
    const auto slot = static_cast<unsigned>(__builtin_ctz(used));
    for (const KvSdpField* field = m_Fields[slot].get(); field != nullptr; field = field->m_Next.get()) {
      field->write(out);
    }
  }
}

void KvSdpDescription::serialize(KvOutputStream& stream) const {
  KvSdpText::Writer::sWriteTo(stream, [this](KvSdpText::Writer& out) { write(out); });
}

void KvSdpDescription::write(KvSdpText::Writer& out) const { writeSlots(out, 0, kSlotCount); }

KvHandle<KvSdpDescription> KvSdpDescription::sConstructFrom(KvSdpText::Cursor& body) {
  const int letter = body.discardWhite();
  if (!sIsDescriptionLetter(letter)) KvSdpParseError::sThrow("Unknown token for Description");
  KvHandle<KvSdpDescription> description(sm_Constructors[letter - 'a']());
  description->parse(body);
  return description;
}

void KvSdpDescription::sAddConstructor(const char* letter, Constructor constructor) {
  if (letter == nullptr || letter[0] < 'a' || letter[0] > 'z' || letter[1] != '\0') {
    KvException::sThrow("An SDP description class is registered for one letter a to z");
  }
  Constructor& slot = sm_Constructors[letter[0] - 'a'];
  if (slot == nullptr) slot = constructor;
}
