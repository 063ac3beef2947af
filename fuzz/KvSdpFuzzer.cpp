// libFuzzer target: SDP bodies and rtpmap values as a peer sends them. A body
// may be refused with a stack exception; the text written from one that is
// read must, when it reads again (a media line without formats is written but
// not read), write itself unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzerSupport.h"
#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvSdpMsg.h"
#include "KvSdpRtpAttribute.h"

using Quorvel::Fuzzing::check;

namespace {

const char* const kSeeds[] = {
    ("v=0\r\no=alice 2890844526 2890844526 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
     "m=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
     "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n"),
    ("v=0\no=- 1 2 IN IP4 192.0.2.5\ns=call\nc=IN IP4 192.0.2.5\nb=AS:64\nt=0 0\nz=2882844526 -1h 2898848070 0\n"
     "m=audio 4000/2 RTP/AVP 18\na=rtpmap:18 G729/8000\na=fmtp:18 annexb=no\nm=video 0 RTP/AVP 31\n"),
    // A second "v=" before the session's name once lost the times between.
    "v=1\nt=4 1\nv=0\ns=x\n",
    "97 AMR/8000/1",
    "98 X/16000/mode",
};

std::string written(const KvSdpMsg& msg) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  msg.serialize(*out);
  KvHandle<KvByteArray> bytes = out->toByteArray();
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

void readBody(const std::string& text) {
  std::string first;
  std::string second;
  try {
    first = written(KvSdpMsg(text.c_str()));
    second = written(KvSdpMsg(first.c_str()));
  } catch (KvHandle<KvException>&) {
    return;
  }
  check(second == first);
}

void readRtpmap(const std::string& text) {
  try {
    KvSdpRtpAttribute rtp(text.c_str());
    KvSdpRtpAttribute again(rtp.getValue().c_str());
    check(again.getPayloadType() == rtp.getPayloadType() && again.getClockRate() == rtp.getClockRate());
  } catch (KvHandle<KvException>&) {
  }
}

void runOne(const std::string& text) {
  readBody(text);
  readRtpmap(text);
}

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
