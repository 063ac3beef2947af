/*
 * Defines the header name and the error text that KvSipMinSEHeader hands to its base.
 */
#include "KvSipMinSEHeader.h"

const char KvSipMinSEHeader::sToken[] = "Min-SE";
const char KvSipMinSEHeader::sInvalidText[] = "Invalid Minimum SE header";
