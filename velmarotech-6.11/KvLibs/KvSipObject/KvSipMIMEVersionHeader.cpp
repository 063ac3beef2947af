/*
 * Defines the header name that sTokenString takes as template argument.
 */
#include "KvSipMIMEVersionHeader.h"

const char KvSipMIMEVersionHeader::sToken[] = "MIME-Version";
