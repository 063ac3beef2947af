/*
 * Defines the name that the class's sTokenString call refers to.
 */
#include "KvSipMaxForwardsHeader.h"

const char KvSipMaxForwardsHeader::sToken[] = "Max-Forwards";
