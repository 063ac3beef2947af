// A group of SDP lines (session, time or media level). Fields sit in slots
// by letter, so a description is always written in RFC 4566 line order
// whatever order its lines were read or added in.
#pragma once

#include <cstdint>

#include "KvSdpField.h"

class KvSdpDescription : public KvObject, public KvSerializable {
public:
  using Constructor = KvSdpDescription* (*)();

  static constexpr unsigned sm_TokenOffset = 'a';
  static constexpr unsigned kSlotCount = 15;
  // Slot of each letter a..z; kSlotCount for a letter without one.
  static const unsigned sm_FieldOrder[26];

  // Both texts are the type's literals, kept as they are: a description
  // is made for every body read or written.
  // Inline, so that the set of letters is known where a type gives its own.
  KvSdpDescription(const char* token, const char* letters) : m_Token(token), m_Letters(letters) {
    for (const char* p = letters; *p != '\0'; ++p) {
      if (*p >= 'a' && *p <= 'z') m_LetterSet |= uint32_t{1} << (*p - 'a');
    }
  }

  const char* getToken() const { return m_Token; }
  KvHandle<KvSdpDescription> getNext() const { return m_Next; }

  // Whether the text occurs in the letters this description takes.
  bool isFieldInDescription(const char* letter) const;
  // The first field of the letter's slot; nil when empty or no field letter.
  KvHandle<KvSdpField> getField(const char* letter) const;
  // Further fields of a letter go to the end of that letter's chain.
  void addField(KvHandle<KvSdpField> field);
  bool checkForChangeFlag() const;

  // Reads the first line whatever its letter, then lines of this
  // description's letters up to one of another description.
  virtual void parse(KvSdpText::Cursor& body) = 0;
  void serialize(KvOutputStream& stream) const override;
  virtual void write(KvSdpText::Writer& out) const;

  // Makes and reads the description that the next line begins.
  static KvHandle<KvSdpDescription> sConstructFrom(KvSdpText::Cursor& body);
  // The class of a description letter (a to z); the first registration stays.
  static void sAddConstructor(const char* letter, Constructor constructor);

protected:
  // Whether the next line's letter, peeked after white space, begins a
  // description; -1 for the letter at the end of input.
  static bool sIsDescriptionLetter(int letter);
  // Writes the fields of slots first to last - 1, each chain in order.
  void writeSlots(KvSdpText::Writer& out, unsigned first, unsigned last) const;

private:
  friend class KvSdpSessionDescription;
  void addNext(KvHandle<KvSdpDescription> next);
  static unsigned sGetFieldPosition(const char* letter);
  bool takes(int letter) const { return letter >= 'a' && letter <= 'z' && (m_LetterSet >> (letter - 'a') & 1) != 0; }
  // Registered classes by letter a to z.
  static Constructor sm_Constructors[26];

  KvHandle<KvSdpField> m_Fields[kSlotCount];
  // Bit n set when slot n holds a field: a written description visits
  // only those.
  uint32_t m_UsedSlots = 0;
  // The field added last and its slot: the end of that slot's chain, as
  // only this description appends to its chains.
  unsigned m_TailSlot = kSlotCount;
  KvSdpField* m_Tail = nullptr;
  const char* m_Token;
  const char* m_Letters;
  // Bit n set for the letter 'a' + n of m_Letters.
  uint32_t m_LetterSet = 0;
  KvHandle<KvSdpDescription> m_Next;
};
