#include "KvSipRSeqHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(rseqHeaderLogger, "quorvel.kv.KvSipRSeqHeader")

const char KvSipRSeqHeader::sToken[] = "RSeq";
const KvSipHeaderTrace KvSipRSeqHeader::sTrace = {rseqHeaderLogger, "KvSipRSeqHeader::doParse",
                                                  "KvSipRSeqHeader::doSerialize"};
