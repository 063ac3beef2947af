/*
 * Loads the u-law and a-law tones onto the board and remembers, for each law, which board buffer
 * holds which tone id. initialize has the base class fill the two tone tables, then loadTones
 * walks them and loadTone hands each tone's bytes to the board. getTone later works from the two
 * indexes alone and makes no board call. The first tone that fails ends the loading and makes
 * initialize return false, with the entries indexed so far left in place until clear.
 */
#include "KTToneBank.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/HexValue>
#include <quorvel/TraceScope>

#include "KTUtil.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktToneBankLogger, "quorvel.media.kt.KTToneBank")

KTToneBank::KTToneBank() : m_ulawIndex(100), m_alawIndex(100) {
  const TraceScope trace(ktToneBankLogger(), "KTToneBank::KTToneBank");
}

bool KTToneBank::initialize(const TSHandle<ROConfiguration>& config, KTAPI_HANDLE boardInstance) {
  const TraceScope trace(ktToneBankLogger(), "KTToneBank::initialize");
  // Set before anything is loaded, as loadTone passes this handle to the board.
  m_boardInstance = boardInstance;
  if (!MediaToneBankImpl::initialize(config)) {
    QUORVEL_ERROR(ktToneBankLogger(), "Error initializing the media tone bank.");
    return false;
  }
  return loadTones();
}

// Needed before the same tones are loaded again: loadTable treats a tone id that is already in its
// index as a failure. No board call is made here to free the buffers.
void KTToneBank::clear() {
  m_ulawTable.clear();
  m_alawTable.clear();
  m_ulawIndex.clear();
  m_alawIndex.clear();
  m_boardInstance = 0;
}

bool KTToneBank::loadTones() {
  const TraceScope trace(ktToneBankLogger(), "KTTOneBank::loadTones");
  // 0 and 8 are the RTP payload types of u-law and a-law, which getKTCodec turns into the board's
  // codec. If the u-law table fails, the a-law table is not tried.
  return loadTable(m_ulawTable, 0, m_ulawIndex, "u-law") && loadTable(m_alawTable, 8, m_alawIndex, "a-law");
}

bool KTToneBank::loadTable(const ToneTable& table, unsigned int payloadType, Index& index, const char* lawName) {
  for (const auto& [toneId, tp] : table) {
    if (tp.isNull()) {
      Assertion::report("!tp.isNull()", ktToneBankLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    unsigned int bufferIndex = 0;
    if (!loadTone(toneId, tp->m_pData.get(), tp->m_uiSize, payloadType, bufferIndex)) return false;
    index.reserve(index.size() + 1);
    // Indexed only after the board has accepted the tone, so each index entry stands for a load
    // that succeeded.
    const auto insertionResult = index.emplace(toneId, bufferIndex);
    if (!insertionResult.second) {
      Assertion::report("insertionResult.second", ktToneBankLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    QUORVEL_DEBUG(ktToneBankLogger(), "Succesfully loaded " << lawName << " tone " << toneId << " on kt board");
  }
  return true;
}

bool KTToneBank::loadTone(std::uint32_t, const unsigned char* bytes, std::uint32_t size, unsigned int payloadType,
                          unsigned int& bufferIndex) {
  const TraceScope trace(ktToneBankLogger(), "KTTOneBank::loadTone");
  KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS toneBufferParams;
  KTApiMediaToneBufferLoadDef(&toneBufferParams);
  // The board takes whole blocks of 16 bytes.
  toneBufferParams.ulBufferSize = size & ~15u;
  // The mask rounds down: 1000 bytes are loaded as 992 and the last 8 are dropped, while a tone of
  // fewer than 16 bytes comes out as 0 and is refused.
  if (toneBufferParams.ulBufferSize == 0) {
    Assertion::report("toneBufferParams.ulBufferSize > 0", ktToneBankLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  KTAPI_HANDLE index = 0;
  toneBufferParams.pBuffer = bytes;
  toneBufferParams.ulCodec = KTUtil::getKTCodec(payloadType);
  // The board writes the buffer's index through this pointer into the local variable; the caller's
  // bufferIndex is set only on success.
  toneBufferParams.pulBufferIndex = &index;
  const KTAPI_RESULT rc = KTApiMediaToneBufferLoad(m_boardInstance, &toneBufferParams);
  if (rc != 0) {
    QUORVEL_ERROR(ktToneBankLogger(), "Error loading tone buffer on Doduredov board "
                                          << ", rc= " << HexValue(static_cast<unsigned int>(rc)));
    return false;
  }
  QUORVEL_DEBUG(ktToneBankLogger(), "Tone buffer successfully loaded on board, buffer index = "
                                        << HexValue(static_cast<unsigned int>(index)) << ", memory left =  "
                                        << toneBufferParams.ulMemoryLeft << " bytes.");
  // Low memory only warns, and the load still counts as done; exactly 1048576 bytes left gives no
  // warning.
  if (toneBufferParams.ulMemoryLeft < s_uiLowToneMemory)
    QUORVEL_WARN(ktToneBankLogger(),
                 "Amount of memory left on Doduredov board is low: " << toneBufferParams.ulMemoryLeft << " bytes");
  bufferIndex = index;
  return true;
}

MediaTone* KTToneBank::getTone(std::uint32_t toneId, Media::Format::Type encoding) const {
  const TraceScope trace(ktToneBankLogger(), "KTToneBank::getTone");
  QUORVEL_TRACE(ktToneBankLogger(),
                "Find tone id " << toneId << " encoded in " << Media::Format::getTypeString(encoding));
  const Index* index = nullptr;
  const char* lawName = nullptr;
  // The same tone id can have a different buffer in each law, so the encoding picks the index to
  // search; an encoding other than these two gives null.
  if (encoding == Media::Format::pcmu) {
    index = &m_ulawIndex;
    lawName = "u-law";
  } else if (encoding == Media::Format::pcma) {
    index = &m_alawIndex;
    lawName = "a-law";
  } else {
    QUORVEL_ERROR(ktToneBankLogger(), "Unknown tone encoding " << Media::Format::getTypeString(encoding));
    return nullptr;
  }
  const auto found = index->find(toneId);
  if (found == index->end()) {
    QUORVEL_ERROR(ktToneBankLogger(), "Can't find " << lawName << " tone " << toneId);
    return nullptr;
  }
  return new KTMediaTone(found->second);
}

}  // namespace Quorvel
