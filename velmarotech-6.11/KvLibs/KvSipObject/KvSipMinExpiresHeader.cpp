/*
 * Defines the header name and the error text that KvSipMinExpiresHeader hands to its base.
 */
#include "KvSipMinExpiresHeader.h"

const char KvSipMinExpiresHeader::sToken[] = "Min-Expires";
const char KvSipMinExpiresHeader::sInvalidText[] = "Invalid Min-Expires header";
