#include "KvSipSessionHeader.h"

const char KvSipSessionHeader::sToken[] = "Session";
const char KvSipSessionHeader::sMedia[] = "Media";
const char KvSipSessionHeader::sQoS[] = "QoS";
const char KvSipSessionHeader::sSecurity[] = "Security";

namespace {
// In the order of the enumeration.
const char* const kSessionWords[] = {KvSipSessionHeader::sMedia, KvSipSessionHeader::sQoS,
                                     KvSipSessionHeader::sSecurity};
}  // namespace

const KvSipWordSet KvSipSessionHeader::sTypes = {kSessionWords, 3, sizeof sSecurity - 1,
                                                 "Invalid value in Session header"};

KvSipSessionHeader::KvSipSessionHeader(Type type)
    : KvSipWordHeader(sTokenString<sToken>(), SESSION_HEADER, sTypes, type) {}

KvSipSessionHeader::KvSipSessionHeader(const char* text) : KvSipSessionHeader() { setSession(text); }
