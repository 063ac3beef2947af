/*
 * Defines the full and the compact name used for the header's tokens.
 */
#include "KvSipContentEncodingHeader.h"

const char KvSipContentEncodingHeader::sToken[] = "Content-Encoding";
const char KvSipContentEncodingHeader::sCompactToken[] = "e";
