/*
 * Passes one method name to the token base with its error text.
 */
#include "KvSipAllowHeader.h"

const char KvSipAllowHeader::sToken[] = "Allow";

KvSipAllowHeader::KvSipAllowHeader(const char* method)
    : KvSipTokenHeader(sTokenString<sToken>(), ALLOW_HEADER, method, sDelimeters, "Empty method in Allow header") {}
