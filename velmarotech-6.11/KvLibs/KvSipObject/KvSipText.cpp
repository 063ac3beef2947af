#include "KvSipText.h"

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"

KvHandle<KvInputStream> kvSipTextStream(const char* text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(text != nullptr ? text : "");
  return new KvByteArrayInputStream(bytes.get(), 0, 0);
}

std::string kvSipTrimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string kvSipLine(KvInputStream& stream) {
  std::string line;
  for (int c = stream.read(); c != -1 && c != '\r' && c != '\n'; c = stream.read()) line.push_back(static_cast<char>(c));
  return line;
}
