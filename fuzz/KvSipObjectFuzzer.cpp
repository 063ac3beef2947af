// libFuzzer target: the SIP message model's parsers of wire text: URIs (with
// and without URI parameters), name-addresses and header lines. Each may
// refuse the text with a stack exception, but must read and write nothing
// outside its buffers, and what it accepts must write back as text; a header
// line written so reads and writes itself again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include <quorvel/Logger>

#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvSipHeader.h"
#include "KvSipNameAddress.h"
#include "KvURI.h"

using namespace Quorvel;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const bool s_bSipQuiet = (Logger().setLogLevel(FATAL), true);

std::string written(const KvSipHeader& header) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  header.serialize(*out);
  KvHandle<KvByteArray> bytes = out->toByteArray();
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

// Each header written line of the first writing, read and written again.
void checkWrittenAgain(const std::string& first) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(first.size()), first.data());
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
  std::string again;
  while (stream->available() > 0) {
    try {
      again += written(*KvSipHeader::sConstructFrom(*stream));
    } catch (KvHandle<KvException>&) {
      check(false);
    }
  }
  check(again == first);
}

void parseHeaders(KvInputStream& stream) {
  while (stream.available() > 0) {
    std::string first;
    try {
      first = written(*KvSipHeader::sConstructFrom(stream));
    } catch (KvHandle<KvException>&) {
      continue;  // The line is refused; the next one is read on.
    }
    checkWrittenAgain(first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(size - 1), data + 1);
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
  try {
    switch (data[0] % 4) {
      case 0:
      case 1: {
        KvHandle<KvURI> uri = KvURI::sConstructFrom(*stream, data[0] % 4 == 1);
        check(uri->getString().c_str() != nullptr);
        break;
      }
      case 2: {
        KvHandle<KvSipNameAddress> nameAddress(new KvSipNameAddress());
        nameAddress->parse(*stream);
        check(!nameAddress->getURI().isNil());
        break;
      }
      default:
        parseHeaders(*stream);
    }
  } catch (KvHandle<KvException>&) {
    // Refused: the parsers' way to say so.
  }
  return 0;
}
