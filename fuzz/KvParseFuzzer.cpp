// libFuzzer target: the SIP stack's scanning of wire text: parameter lists,
// tokens, quotes, numbers, dates and Base64. Each may refuse the text with a
// stack exception, but must read and write nothing outside its buffers, and
// what it accepts must hold together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <quorvel/Logger>

#include "Base64.h"
#include "KvByteArrayInputStream.h"
#include "KvDate.h"
#include "KvException.h"
#include "KvParameters.h"
#include "KvStreamTokenizer.h"

using namespace Quorvel;

namespace {

// The trap stays in builds where NDEBUG would remove an assert.
void check(bool condition) {
  if (!condition) __builtin_trap();
}

const bool s_bQuiet = (Logger().setLogLevel(FATAL), true);

// Each call builds a new stream at offset 0, so no reader starts where another left off.
KvHandle<KvByteArrayInputStream> streamOver(const uint8_t* data, size_t size) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(size), data);
  return new KvByteArrayInputStream(bytes.get(), 0, 0);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void parseParameters(const uint8_t* data, size_t size) {
  KvHandle<KvParameters> list(new KvParameters);
  KvHandle<KvByteArrayInputStream> stream = streamOver(data, size);
  try {
    list->parse(*stream);
  } catch (KvHandle<KvException>&) {
    return;
  }
  // Reached only when the whole list was accepted. An empty key passes first, since length - 1
  // would wrap around and index far outside it.
  for (ParIterator item(list.get()); item; item.next()) {
    const size_t length = std::strlen(item.key());
    check(length == 0 || (!isBlank(item.key()[0]) && !isBlank(item.key()[length - 1])));
  }
}

void scanTokens(const uint8_t* data, size_t size) {
  KvHandle<KvByteArrayInputStream> stream = streamOver(data, size);
  try {
    // Eight characters plus the terminating zero: the limit of 8 passed below leaves the zero out.
    char token[9];
    const bool whole = KvStreamTokenizer::sGetToken(*stream, ";,:", token, 8);
    check(std::strlen(token) <= 8 && (!whole || std::strchr(token, ';') == nullptr));
    // The reads share one stream, so each starts where the last one stopped, and an exception
    // skips all that follow.
    const KvString line = KvStreamTokenizer::sGetLine(*stream);
    check(line.indexOf("\n") == -1);
    const KvString quoted = KvStreamTokenizer::sGetQuote(*stream);
    // The length test comes first, so a lone quote cannot count as both the opening and the
    // closing one.
    check(quoted.length() >= 2 && quoted.c_str()[0] == '"' && quoted.c_str()[quoted.length() - 1] == '"');
    KvStreamTokenizer::sGetUnsigned(*stream);
    // The comparison fails for NaN as well as for negative numbers.
    check(KvStreamTokenizer::sGetDouble(*stream) >= 0);
  } catch (KvHandle<KvException>&) {
  }
}

void readDate(const uint8_t* data, size_t size) {
  // The input has no terminating zero, so strnlen stops at size; the bytes "ab\0c" give "ab".
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  try {
    const KvDate date(text.c_str());
    // Months count from 0, so December is 11.
    check(date.getMonth() >= 0 && date.getMonth() < 12);
    char buffer[128];
    date.getKvDate(buffer);
  } catch (KvHandle<KvException>&) {
  }
}

void roundTripBase64(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const KvString encoded = Base64::encode(text.c_str());
  const KvString decoded = Base64::decode(encoded.c_str());
  // A null c_str() is replaced by "", as std::string must not be built from a null pointer.
  check(std::string(decoded.c_str() != nullptr ? decoded.c_str() : "", decoded.length()) == text);
  // Decodes the raw text too, which need not be Base64. Nothing here catches, so an exception
  // would end the run.
  Base64::decode(text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parseParameters(data, size);
  scanTokens(data, size);
  readDate(data, size);
  roundTripBase64(data, size);
  return 0;
}
