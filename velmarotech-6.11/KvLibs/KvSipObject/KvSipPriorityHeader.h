// The Priority header: normal, emergency, urgent or non-urgent.
#pragma once

#include "KvSipWordHeader.h"

// The base keeps a position in the word set; this class gives the positions their names.
class KvSipPriorityHeader : public KvSipWordHeader {
public:
  // The values are positions in kPriorityWords, so 2 must stay "urgent" there. Reordering one
  // without the other makes the constructor and the is...() tests pick the wrong word.
  enum Priority { NORMAL = 0, EMERGENCY = 1, URGENT = 2, NON_URGENT = 3 };

  explicit KvSipPriorityHeader(Priority priority = NORMAL);
  // Matched without case; another text raises "Invalid Priority header".
  explicit KvSipPriorityHeader(const char* text);
  KvSipPriorityHeader(const KvSipPriorityHeader& other) = default;

  KvObject* clone() const override { return new KvSipPriorityHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  // Starts as normal, by the default argument of the first constructor.
  static KvSipHeader* sCreate() { return new KvSipPriorityHeader(); }

  const char* getPriority() const { return getWord(); }
  // This test and the three below compare positions, not text, so the case of the received word
  // plays no part.
  bool isNormal() const { return getIndex() == NORMAL; }
  bool isEmergency() const { return getIndex() == EMERGENCY; }
  bool isUrgent() const { return getIndex() == URGENT; }
  bool isNonUrgent() const { return getIndex() == NON_URGENT; }

  static const char sToken[];
  static const char sNormal[];
  static const char sEmergency[];
  static const char sUrgent[];
  static const char sNonUrgent[];

private:
  void setPriority(const char* text) { setWord(text); }

  // One set for all objects of the class, handed to the base on construction.
  static const KvSipWordSet sPriorities;
};
