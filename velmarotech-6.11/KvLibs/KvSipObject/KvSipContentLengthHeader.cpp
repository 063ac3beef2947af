/*
 * Defines the full and the compact name of the length header.
 */
#include "KvSipContentLengthHeader.h"

const char KvSipContentLengthHeader::sToken[] = "Content-Length";
const char KvSipContentLengthHeader::sCompactToken[] = "l";
