/*
 * Holds the header's name, which the constructor and getExpandedToken() read.
 */
#include "KvSipProxyRequireHeader.h"

const char KvSipProxyRequireHeader::sToken[] = "Proxy-Require";
