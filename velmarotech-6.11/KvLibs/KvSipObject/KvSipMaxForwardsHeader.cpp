#include "KvSipMaxForwardsHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(maxForwardsHeaderLogger, "quorvel.kv.KvSipMaxForwardsHeader")

const char KvSipMaxForwardsHeader::sToken[] = "Max-Forwards";
const KvSipHeaderTrace KvSipMaxForwardsHeader::sTrace = {maxForwardsHeaderLogger, "KvSipMaxForwardsHeader::doParse",
                                                         "KvSipMaxForwardsHeader::doSerialize"};
