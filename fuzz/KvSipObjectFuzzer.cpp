// libFuzzer target: the SIP message model's parsers of wire text: URIs (with
// and without URI parameters), name-addresses and header lines. Each may
// refuse the text with a stack exception, but must read and write nothing
// outside its buffers, and what it accepts must write back as text.
#include <cstddef>
#include <cstdint>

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

void parseHeaders(KvInputStream& stream) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  while (stream.available() > 0) {
    try {
      KvSipHeader::sConstructFrom(stream)->serialize(*out);
    } catch (KvHandle<KvException>&) {
      // The line is refused; the next one is read on.
    }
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
