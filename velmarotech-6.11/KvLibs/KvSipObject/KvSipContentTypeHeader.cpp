#include "KvSipContentTypeHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(contentTypeHeaderLogger, "quorvel.kv.KvSipContentTypeHeader")

const char KvSipContentTypeHeader::sToken[] = "Content-Type";
const char KvSipContentTypeHeader::sCompactToken[] = "c";
const KvSipHeaderTrace KvSipContentTypeHeader::sTrace = {contentTypeHeaderLogger, "KvSipContentTypeHeader::doParse",
                                                         "KvSipContentTypeHeader::doSerialize"};

KvSipContentTypeHeader::KvSipContentTypeHeader()
    : KvSipMediaTypeHeader(sTokenString<sToken>(), CONTENT_TYPE_HEADER, sTrace, "Invalid Content-Type header") {}

KvSipContentTypeHeader::KvSipContentTypeHeader(const char* type, const char* subType) : KvSipContentTypeHeader() {
  setTypes(type, subType);
}

KvSipContentTypeHeader::KvSipContentTypeHeader(const char* mediaType) : KvSipContentTypeHeader() {
  setMediaType(mediaType);
}
