#include "KvSipContentEncodingHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(contentEncodingHeaderLogger, "quorvel.kv.KvSipContentEncodingHeader")

const char KvSipContentEncodingHeader::sToken[] = "Content-Encoding";
const char KvSipContentEncodingHeader::sCompactToken[] = "e";
const KvSipHeaderTrace KvSipContentEncodingHeader::sTrace = {
    contentEncodingHeaderLogger, "KvSipContentEncodingHeader::doParse", "KvSipContentEncodingHeader::doSerialize"};
