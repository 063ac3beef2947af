#include "KvSipSupportedHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(supportedHeaderLogger, "quorvel.kv.KvSipSupportedHeader")

const char KvSipSupportedHeader::sToken[] = "Supported";
const char KvSipSupportedHeader::sCompactToken[] = "k";
const KvSipHeaderTrace KvSipSupportedHeader::sTrace = {supportedHeaderLogger, "KvSipSupportedHeader::doParse",
                                                       "KvSipSupportedHeader::doSerialize"};
