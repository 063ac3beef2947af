/*
 * Gives storage to the name that the class's token template uses.
 */
#include "KvSipUnsupportedHeader.h"

const char KvSipUnsupportedHeader::sToken[] = "Unsupported";
