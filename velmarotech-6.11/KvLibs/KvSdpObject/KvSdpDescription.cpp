#include "KvSdpDescription.h"

#include <cstring>
#include <string_view>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(sdpDescriptionLogger, "quorvel.kv.KvSdpDescription")

// Slots in order hold v, t, m, o, s, i, u, e, p, c, b, r, z, k, a.
const unsigned KvSdpDescription::sm_FieldOrder[26] = {14, 10, 9,  15, 7,  15, 15, 15, 5,  15, 13, 15, 2,
                                                      15, 3,  8,  15, 11, 4,  1,  6,  0,  15, 15, 15, 12};

KvSdpDescription::ConstructorMap* KvSdpDescription::sm_ConstructorMap = nullptr;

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
  if (token == nullptr || strlen(token) != 1 || !isFieldInDescription(token)) {
    KvException::sThrow("field doesn't belong in this description type KvSdpDescription::addField()");
  }
  KvHandle<KvSdpField>& slot = m_Fields[sGetFieldPosition(token)];
  if (slot.isNil()) {
    slot = field;
  } else {
    slot->addNext(field);
  }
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
  if (letter < 0 || sm_ConstructorMap == nullptr) return false;
  const char text = static_cast<char>(letter);
  return sm_ConstructorMap->count(std::string_view(&text, 1)) != 0;
}

void KvSdpDescription::parse(KvInputStream& stream) {
  Quorvel::TraceScope scope(sdpDescriptionLogger(), "KvSdpDescription::parse");
  addField(KvSdpField::sConstructFrom(stream));
  for (;;) {
    const int next = KvStreamTokenizer::sDiscardWhite(stream);
    // A repeated "v=" is one more session line, as it is after the times:
    // ending the session's lines there would lose the times that follow
    // once the message is written with its "v=" lines together.
    if (next < 0 || strchr(m_Letters, next) == nullptr || (sIsDescriptionLetter(next) && next != 'v')) return;
    addField(KvSdpField::sConstructFrom(stream));
  }
}

void KvSdpDescription::serializeSlots(KvOutputStream& stream, unsigned first, unsigned last) const {
  for (unsigned slot = first; slot < last; ++slot) {
    for (KvHandle<KvSdpField> field = m_Fields[slot]; !field.isNil(); field = field->getNext()) {
      QUORVEL_DEBUG(sdpDescriptionLogger(),
                    "KvSdpDescription::serialize : hField: " << static_cast<const void*>(field.get()));
      field->serialize(stream);
    }
  }
}

void KvSdpDescription::serialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(sdpDescriptionLogger(), "KvSdpDescription::serialize");
  serializeSlots(stream, 0, kSlotCount);
}

KvHandle<KvSdpDescription> KvSdpDescription::sConstructFrom(KvInputStream& stream) {
  Quorvel::TraceScope scope(sdpDescriptionLogger(), "KvSdpDescription::sConstructFrom");
  const int letter = KvStreamTokenizer::sDiscardWhite(stream);
  if (!sIsDescriptionLetter(letter)) KvSdpParseError::sThrow("Unknown token for Description");
  const char text = static_cast<char>(letter);
  KvHandle<KvSdpDescription> description(sm_ConstructorMap->find(std::string_view(&text, 1))->second());
  description->parse(stream);
  return description;
}

void KvSdpDescription::sAddConstructor(const char* letter, Constructor constructor) {
  if (sm_ConstructorMap == nullptr) sm_ConstructorMap = new ConstructorMap;
  sm_ConstructorMap->emplace(letter, constructor);
}
