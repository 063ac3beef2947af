/*
 * Ties the four priority words to the Priority enumeration by their position in one table, which
 * the word header base searches and reads.
 */
#include "KvSipPriorityHeader.h"

const char KvSipPriorityHeader::sToken[] = "Priority";
const char KvSipPriorityHeader::sNormal[] = "normal";
const char KvSipPriorityHeader::sEmergency[] = "emergency";
const char KvSipPriorityHeader::sUrgent[] = "urgent";
const char KvSipPriorityHeader::sNonUrgent[] = "non-urgent";

namespace {
// In the order of the enumeration.
const char* const kPriorityWords[] = {KvSipPriorityHeader::sNormal, KvSipPriorityHeader::sEmergency,
                                      KvSipPriorityHeader::sUrgent, KvSipPriorityHeader::sNonUrgent};
}  // namespace

// 4 is the number of words. The next value is the length of the longest one: "non-urgent" takes 11
// bytes with its zero, so 10. A longer new word must take its place here.
const KvSipWordSet KvSipPriorityHeader::sPriorities = {kPriorityWords, 4, sizeof sNonUrgent - 1,
                                                       "Invalid Priority header"};

KvSipPriorityHeader::KvSipPriorityHeader(Priority priority)
    : KvSipWordHeader(sTokenString<sToken>(), PRIORITY_HEADER, sPriorities, priority) {}

// Starts as NORMAL through the other constructor, then setPriority() replaces that or raises the
// error.
KvSipPriorityHeader::KvSipPriorityHeader(const char* text) : KvSipPriorityHeader() { setPriority(text); }
