// The wire's messages as Q.931 in a pcap (user link type 147).
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "Board.h"
#include "dlgsim/farend.h"

namespace qsim::dlg {
namespace {

constexpr uint32_t kUserLinkType = 147;

uint8_t messageType(const std::string& type) {
  static const std::map<std::string, uint8_t> types = {
      {"ALERTING", 0x01}, {"CALL PROCEEDING", 0x02}, {"PROGRESS", 0x03}, {"SETUP", 0x05}, {"CONNECT", 0x07},
      {"CONNECT ACKNOWLEDGE", 0x0f}, {"DISCONNECT", 0x45}, {"RELEASE", 0x4d}, {"RELEASE COMPLETE", 0x5a},
      {"FACILITY", 0x62}};
  const auto found = types.find(type);
  return found == types.end() ? 0x6e : found->second;  // NOTIFY for anything else
}

// Where a code set 0 element goes among the carried ones: in ascending
// order of identifier, and before any shift, after which a decoder reads
// the elements in another code set.
size_t codeSet0Place(const std::vector<uint8_t>& ies, uint8_t id) {
  size_t at = 0;
  while (at < ies.size()) {
    const uint8_t octet = ies[at];
    if ((octet & 0xF0) == 0x90 || octet > id) break;
    const bool single = (octet & 0x80) != 0;
    if (!single && at + 1 >= ies.size()) break;
    at += single ? 1 : 2 + ies[at + 1];
  }
  return std::min(at, ies.size());
}

void insertNumber(std::vector<uint8_t>& ies, uint8_t id, const std::string& digits) {
  if (digits.empty()) return;
  std::vector<uint8_t> element = {id, static_cast<uint8_t>(digits.size() + 1),
                                  0x81};  // type unknown, ISDN numbering plan
  element.insert(element.end(), digits.begin(), digits.end());
  ies.insert(ies.begin() + static_cast<long>(codeSet0Place(ies, id)), element.begin(), element.end());
}

std::vector<uint8_t> encode(const WireMessage& message, bool lineOriginated) {
  const unsigned crv = static_cast<unsigned>(message.crn) & 0x7FFF;
  // The flag is set on messages from the side that did not originate the call.
  const uint8_t flag = message.fromLine != lineOriginated ? 0x80 : 0x00;
  std::vector<uint8_t> out = {0x08, 0x02, static_cast<uint8_t>(flag | (crv >> 8)), static_cast<uint8_t>(crv & 0xff),
                              messageType(message.type)};
  std::vector<uint8_t> ies = message.ies;
  insertNumber(ies, 0x6c, message.calling);
  insertNumber(ies, 0x70, message.called);
  out.insert(out.end(), ies.begin(), ies.end());
  return out;
}

void put32(std::FILE* file, uint32_t value) { std::fwrite(&value, sizeof value, 1, file); }
void put16(std::FILE* file, uint16_t value) { std::fwrite(&value, sizeof value, 1, file); }

}  // namespace

bool exportQ931Pcap(const std::string& path) {
  std::vector<WireMessage> wire;
  {
    detail::Board& board = detail::Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    wire.assign(board.calls.wire.begin(), board.calls.wire.end());
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  put32(file, 0xa1b2c3d4);
  put16(file, 2);
  put16(file, 4);
  put32(file, 0);
  put32(file, 0);
  put32(file, 65535);
  put32(file, kUserLinkType);
  std::set<long> lineOriginated;
  for (const WireMessage& message : wire) {
    if (message.type == "SETUP" && message.fromLine) lineOriginated.insert(message.crn);
    const std::vector<uint8_t> bytes = encode(message, lineOriginated.count(message.crn) != 0);
    put32(file, static_cast<uint32_t>(message.timeMs / 1000));
    put32(file, static_cast<uint32_t>(message.timeMs % 1000 * 1000));
    put32(file, static_cast<uint32_t>(bytes.size()));
    put32(file, static_cast<uint32_t>(bytes.size()));
    std::fwrite(bytes.data(), 1, bytes.size(), file);
  }
  return std::fclose(file) == 0;
}

}  // namespace qsim::dlg
