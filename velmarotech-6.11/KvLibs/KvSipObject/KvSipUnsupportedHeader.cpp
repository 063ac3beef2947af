#include "KvSipUnsupportedHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(unsupportedHeaderLogger, "quorvel.kv.KvSipUnsupportedHeader")

const char KvSipUnsupportedHeader::sToken[] = "Unsupported";
const KvSipHeaderTrace KvSipUnsupportedHeader::sTrace = {unsupportedHeaderLogger, "KvSipUnsupportedHeader::doParse",
                                                         "KvSipUnsupportedHeader::doSerialize"};
