// Feeds bytes to a buffered input stream in chosen pieces and collects the
// messages it frames; shared by the framing tests and the fuzzer.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "KvBufferedInputStream.h"
#include "KvException.h"
#include "KvInputStream.h"

// Delivers its pieces one per read (a read may take less), then the end.
class KvPieceSource : public KvInputStream {
public:
  void add(std::string piece) { m_Pieces.push_back(std::move(piece)); }
  bool empty() const { return m_Pieces.empty(); }

  using KvInputStream::read;
  unsigned read(void* buffer, unsigned count, unsigned offset) override {
    if (m_Pieces.empty()) return END;
    std::string& piece = m_Pieces.front();
    const unsigned taken = std::min(count, static_cast<unsigned>(piece.size()));
    piece.copy(static_cast<char*>(buffer) + offset, taken);
    piece.erase(0, taken);
    if (piece.empty()) m_Pieces.pop_front();
    return taken;
  }
  int read() override {
    unsigned char byte = 0;
    return read(&byte, 1, 0) == 1 ? byte : -1;
  }

private:
  std::deque<std::string> m_Pieces;
};

struct KvFramed {
  std::vector<std::string> messages;
  bool refused = false;

  bool operator==(const KvFramed& other) const { return messages == other.messages && refused == other.refused; }
};

// The stream cut at the given sizes (the rest as the last piece), framed the
// way the connection table does: refill, then take every whole message.
inline KvFramed kvFrame(const std::string& stream, const std::vector<size_t>& cuts) {
  KvHandle<KvPieceSource> source = new KvPieceSource;
  size_t at = 0;
  for (size_t cut : cuts) {
    if (at >= stream.size()) break;
    source->add(stream.substr(at, cut));
    at += cut;
  }
  if (at < stream.size()) source->add(stream.substr(at));
  KvHandle<KvBufferedInputStream> framer = new KvBufferedInputStream(source.get(), 0);
  KvFramed framed;
  try {
    while (framer->readIntoBuffer(0) > 0) {
      while (framer->isReadComplete()) {
        KvHandle<KvDatagramPacket> packet = framer->getPacket();
        framed.messages.emplace_back(reinterpret_cast<const char*>(packet->getData()->getBytes()),
                                     packet->getLength());
      }
    }
  } catch (KvHandle<KvException>&) {
    framed.refused = true;
  }
  return framed;
}
