#include "KvSdpText.h"

#include <cstring>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"

bool KvSdpText::isBlank(const char* text) {
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

KvString KvSdpText::part(const KvString& text, int start, int end) {
  if (start < 0) start = 0;
  if (end > static_cast<int>(text.length())) end = static_cast<int>(text.length());
  if (end <= start) return KvString();
  return KvString(text.c_str() + start, static_cast<unsigned>(end - start));
}

unsigned KvSdpText::leadingNumber(const char* text) {
  unsigned value = 0;
  for (const char* p = text; p != nullptr && isDigit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  return value;
}

KvHandle<KvInputStream> KvSdpText::streamOf(const char* text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(strlen(text)), text);
  return new KvByteArrayInputStream(bytes.get(), 0, 0);
}
