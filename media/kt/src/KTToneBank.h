// The tones the KeyTrunk board plays for RFC 2833 events and for the CT-bus
// tone players: the tone files of the media framework's tone directory,
// loaded once onto the board as tone buffers, found again by tone id and
// G.711 law. Filled on the engine task at bring-up, only read afterwards.
#pragma once

#include <cstdint>
#include <unordered_map>

#include <quorvel/MediaTone>
#include <quorvel/MediaToneBankImpl>

#include "ktsim/ktapi.h"

namespace Quorvel {

// A tone as the board knows it: the index of its tone buffer.
class KTMediaTone : public MediaTone {
public:
  explicit KTMediaTone(unsigned int bufferIndex) : m_uiBufferIndex(bufferIndex) {}
  unsigned int getBufferIndex() const { return m_uiBufferIndex; }

private:
  unsigned int m_uiBufferIndex;
};

class KTToneBank : public MediaToneBankImpl {
public:
  // Below this many bytes of tone memory left on the board, a load warns.
  static constexpr std::uint32_t s_uiLowToneMemory = 1048576;

  KTToneBank();

  using MediaToneBankImpl::initialize;
  // Reads the tone files, then loads every one of them onto the board.
  bool initialize(const TSHandle<ROConfiguration>& config, KTAPI_HANDLE boardInstance);
  // A new KTMediaTone the caller owns, or null.
  MediaTone* getTone(std::uint32_t toneId, Media::Format::Type encoding) const override;
  // Forgets the tone files and the buffers: they went with the board.
  void clear();

  bool loadTones();
  bool loadTone(std::uint32_t toneId, const unsigned char* bytes, std::uint32_t size, unsigned int payloadType,
                unsigned int& bufferIndex);

private:
  using Index = std::unordered_map<std::uint32_t, unsigned int>;

  bool loadTable(const ToneTable& table, unsigned int payloadType, Index& index, const char* lawName);

  KTAPI_HANDLE m_boardInstance = 0;
  Index m_ulawIndex;
  Index m_alawIndex;
};

}  // namespace Quorvel
