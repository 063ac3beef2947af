// libFuzzer target: the SoapOAM service's reading of HTTP requests as their
// bytes arrive. The first byte sets the piece size; the rest is fed in
// pieces of that size and, again, whole: both readings end in the same
// state with the same request, a whole request begins with its request
// line, and its body is within the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzerSupport.h"
#include "OAMHttpRequest.h"

using Quorvel::OAMHttpRequest;
using Quorvel::Fuzzing::check;

namespace {

const std::size_t s_uiMaxBodyBytes = 256;

// Seeds: a request by length, one in chunks and one that asks to continue.
const char* const s_seeds[] = {
    "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
    "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
};

void readBoth(const std::string& bytes, std::size_t piece) {
  OAMHttpRequest whole(s_uiMaxBodyBytes);
  whole.add(bytes.data(), bytes.size());
  OAMHttpRequest pieces(s_uiMaxBodyBytes);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pieces.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    pieces.takeContinue();
  }
  check(whole.state() == pieces.state());
  check(whole.problem() == pieces.problem());
  if (whole.state() != OAMHttpRequest::State::COMPLETE) return;
  check(whole.text() == pieces.text() && whole.body() == pieces.body());
  check(whole.text().rfind("POST ", 0) == 0);
  check(!whole.body().empty() && whole.body().size() <= s_uiMaxBodyBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* seed : s_seeds) {
    for (std::size_t piece = 1; piece < 8; ++piece) readBoth(seed, piece);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  readBoth(std::string(reinterpret_cast<const char*>(data + 1), size - 1), data[0] % 16 + 1);
  return 0;
}
