#include "KvSipRequireHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(requireHeaderLogger, "quorvel.kv.KvSipRequireHeader")

const char KvSipRequireHeader::sToken[] = "Require";
const KvSipHeaderTrace KvSipRequireHeader::sTrace = {requireHeaderLogger, "KvSipRequireHeader::doParse",
                                                     "KvSipRequireHeader::doSerialize"};
