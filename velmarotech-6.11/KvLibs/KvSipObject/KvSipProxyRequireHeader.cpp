#include "KvSipProxyRequireHeader.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(proxyRequireHeaderLogger, "quorvel.kv.KvSipProxyRequireHeader")

const char KvSipProxyRequireHeader::sToken[] = "Proxy-Require";
const KvSipHeaderTrace KvSipProxyRequireHeader::sTrace = {proxyRequireHeaderLogger, "KvSipProxyRequireHeader::doParse",
                                                          "KvSipProxyRequireHeader::doSerialize"};
