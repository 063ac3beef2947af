#include "KvSipContentLengthHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(contentLengthHeaderLogger, "quorvel.kv.KvSipContentLengthHeader")

const char KvSipContentLengthHeader::sToken[] = "Content-Length";
const char KvSipContentLengthHeader::sCompactToken[] = "l";
const KvSipHeaderTrace KvSipContentLengthHeader::sTrace = {
    contentLengthHeaderLogger, "KvSipContentLengthHeader::doParse", "KvSipContentLengthHeader::doSerialize"};
