#include "KvSipMinSEHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(minSEHeaderLogger, "quorvel.kv.KvSipMinSEHeader")

const char KvSipMinSEHeader::sToken[] = "Min-SE";
const char KvSipMinSEHeader::sInvalidText[] = "Invalid Minimum SE header";
const KvSipHeaderTrace KvSipMinSEHeader::sTrace = {minSEHeaderLogger, "KvSipMinSEHeader::doParse",
                                                   "KvSipMinSEHeader::doSerialize"};
