/*
 * Defines the header name that the class passes on as its token.
 */
#include "KvSipRequireHeader.h"

const char KvSipRequireHeader::sToken[] = "Require";
