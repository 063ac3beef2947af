#include "KvSipMIMEVersionHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(mimeVersionHeaderLogger, "quorvel.kv.KvSipMIMEVersionHeader")

const char KvSipMIMEVersionHeader::sToken[] = "MIME-Version";
const KvSipHeaderTrace KvSipMIMEVersionHeader::sTrace = {mimeVersionHeaderLogger, "KvSipMIMEVersionHeader::doParse",
                                                         "KvSipMIMEVersionHeader::doSerialize"};
