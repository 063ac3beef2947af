#include "KvSipMinExpiresHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(minExpiresHeaderLogger, "quorvel.kv.KvSipMinExpiresHeader")

const char KvSipMinExpiresHeader::sToken[] = "Min-Expires";
const char KvSipMinExpiresHeader::sInvalidText[] = "Invalid Min-Expires header";
const KvSipHeaderTrace KvSipMinExpiresHeader::sTrace = {minExpiresHeaderLogger, "KvSipMinExpiresHeader::doParse",
                                                        "KvSipMinExpiresHeader::doSerialize"};
