#include "KvSipSupportedHeader.h"

const char KvSipSupportedHeader::sToken[] = "Supported";
const char KvSipSupportedHeader::sCompactToken[] = "k";
