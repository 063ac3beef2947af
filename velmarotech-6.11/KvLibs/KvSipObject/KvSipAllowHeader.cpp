#include "KvSipAllowHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(allowHeaderLogger, "quorvel.kv.KvSipAllowHeader")

const char KvSipAllowHeader::sToken[] = "Allow";
const KvSipHeaderTrace KvSipAllowHeader::sTrace = {allowHeaderLogger, "KvSipAllowHeader::doParse",
                                                   "KvSipAllowHeader::doSerialize"};

KvSipAllowHeader::KvSipAllowHeader(const char* method)
    : KvSipTokenHeader(sTokenString<sToken>(), ALLOW_HEADER, sTrace, method, sDelimeters,
                       "Empty method in Allow header") {
}
