/*
 * Builds Content-Type headers from a type and subtype or from one media text. Both constructors
 * delegate to the default one first, so the base class is ready before the types are stored.
 */
#include "KvSipContentTypeHeader.h"

const char KvSipContentTypeHeader::sToken[] = "Content-Type";
const char KvSipContentTypeHeader::sCompactToken[] = "c";

KvSipContentTypeHeader::KvSipContentTypeHeader()
    : KvSipMediaTypeHeader(sTokenString<sToken>(), CONTENT_TYPE_HEADER, "Invalid Content-Type header") {}

KvSipContentTypeHeader::KvSipContentTypeHeader(const char* type, const char* subType) : KvSipContentTypeHeader() {
  setTypes(type, subType);
}

KvSipContentTypeHeader::KvSipContentTypeHeader(const char* mediaType) : KvSipContentTypeHeader() {
  setMediaType(mediaType);
}
