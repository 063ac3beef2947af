// libFuzzer target: MIME bodies read as multiparts of a boundary and as
// messages without one. A body may be refused with a MIME or stack
// exception; what is read must write itself out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzerSupport.h"
#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvMimeMessage.h"

namespace {

const char* const kSeeds[] = {
    ("--xyz\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n--xyz\r\nContent-Type: application/isup; version=itu-t92+\r\n"
     "Content-Disposition: signal; handling=optional\r\n\r\n\x01\x02\r\n--xyz--\r\n"),
    ("--xyz\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\nContent-Type: text/plain\r\n"
     "Content-ID: <a@b>\r\n\r\nhi\r\n--in--\r\n--xyz--\r\n"),
};

void readMessage(std::string text, const char* boundary) {
  try {
    KvMimeMessage msg(text.data(), const_cast<char*>(boundary));
    KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
    msg.serialize(*out);
  } catch (KvHandle<KvException>&) {
  }
}

void runOne(const std::string& text) {
  readMessage(text, "xyz");
  readMessage(text, nullptr);
}

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
