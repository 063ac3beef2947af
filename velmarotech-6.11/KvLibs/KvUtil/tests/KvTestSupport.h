// Helpers shared by the KvUtil tests.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvHandle.h"
#include "KvObject.h"
#include "KvString.h"

// An object that counts its destructions.
class KvTestProbe : public KvObject {
public:
  explicit KvTestProbe(std::atomic<int>* deaths = nullptr) : m_pDeaths(deaths) {}
  ~KvTestProbe() override {
    if (m_pDeaths != nullptr) ++*m_pDeaths;
  }

private:
  std::atomic<int>* m_pDeaths;
};

// The text of a string, zero bytes included; "" for the empty string.
inline std::string kvText(const KvString& s) { return s.empty() ? "" : std::string(s.c_str(), s.length()); }

// A readable stream over the bytes of a text.
inline KvHandle<KvByteArrayInputStream> kvStreamOf(const std::string& text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
  return new KvByteArrayInputStream(bytes.get(), 0, 0);
}

// What is left unread in a stream.
inline std::string kvRest(KvInputStream& stream) {
  std::string rest;
  for (int c = stream.read(); c != -1; c = stream.read()) rest += static_cast<char>(c);
  return rest;
}

// The bytes written by `write` to a fresh byte-array stream.
inline std::string kvWritten(const std::function<void(KvOutputStream&)>& write) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  write(*out);
  KvHandle<KvByteArray> bytes = out->toByteArray();
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

// The message of the stack exception `action` throws; "<nothing thrown>"
// when it returns.
inline std::string kvThrown(const std::function<void()>& action) {
  try {
    action();
  } catch (KvHandle<KvException>& exception) {
    const char* message = exception->getExceptionMessage();
    return message != nullptr ? message : "";
  }
  return "<nothing thrown>";
}
