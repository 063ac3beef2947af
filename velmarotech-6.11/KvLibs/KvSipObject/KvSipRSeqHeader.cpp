/*
 * Defines the name text that the constructor and getExpandedToken() use.
 */
#include "KvSipRSeqHeader.h"

const char KvSipRSeqHeader::sToken[] = "RSeq";
