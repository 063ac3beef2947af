// One process with the simulated Dialogic boards (DNI 6.0 build) and the
// KeyTrunk board: both on the process's one CT bus. A Dialogic line's far
// end is heard on a TSST -> SIN path, and what ROUT plays on a TSST reaches
// the line ("dlg capture").
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "MediaTestSupport.h"
#include "dlgsim/dt.h"
#include "dlgsim/farend.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"
#include "simmedia/Timeline.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class SharedBusTest : public MediaTest {
protected:
  void TearDown() override {
    if (m_line > 0) {
      EXPECT_EQ(dt_unlisten(m_line), 0);
      EXPECT_EQ(dt_close(m_line), 0);
    }
    MediaTest::TearDown();
  }
  int m_line = 0;
};

TEST_F(SharedBusTest, ADialogicLineAndTheKeyTrunkBoardHearEachOther) {
  m_line = dt_open("dtiB1T1", 0);
  ASSERT_GT(m_line, 0);
  long lineSlot = 0;
  SC_TSINFO transmit{1, &lineSlot};
  ASSERT_EQ(dt_getxmitslot(m_line, &transmit), 0);

  // The line's far end says "5"; the board's SIN hears it from the line's slot.
  const KTAPI_HANDLE media = openMedia();
  const KTAPI_HANDLE sin = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SIN);
  const KTAPI_HANDLE rout = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT);
  ASSERT_EQ(bind(tsst(static_cast<uint32_t>(lineSlot)), sin), 0u);
  KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS enable{};
  KTApiMediaToneDetectionEnableDef(&enable);
  enable.portHandle = sin;
  enable.toneId = KTAPI_TONE_GROUP_DTMF;
  enable.userId = 17;
  ASSERT_EQ(KTApiMediaToneDetectionEnable(m_board, &enable), 0u);
  std::string error;
  ASSERT_TRUE(qsim::dlg::Line::at("B1-T1").play(qsim::Timeline().dtmf("5", 100, 100), &error)) << error;
  ticks(15);
  std::vector<KTAPI_MEDIA_TONE_RECORD> records(8);
  KTAPI_MEDIA_GET_TONE_EVENT_PARAMS get{};
  KTApiMediaGetToneEventDef(&get);
  get.capacity = static_cast<uint32_t>(records.size());
  get.pRecords = records.data();
  ASSERT_EQ(KTApiMediaGetToneEvent(m_board, &get), 0u);
  ASSERT_EQ(get.count, 2u);
  for (const uint32_t state : {KTAPI_TONE_STATE_PRESENT, KTAPI_TONE_STATE_STOP}) {
    EXPECT_EQ(records[state - 1].state, state);
    EXPECT_EQ(records[state - 1].toneId, 0x20006u);
    EXPECT_EQ(records[state - 1].userId, 17u);
  }

  // The board's ROUT plays a tone on a slot; the line listens there and its far end hears it.
  constexpr uint32_t kBoardSlot = 700;
  ASSERT_EQ(bind(rout, tsst(kBoardSlot)), 0u);
  long boardSlot = kBoardSlot;
  SC_TSINFO listen{1, &boardSlot};
  ASSERT_EQ(dt_listen(m_line, &listen), 0);
  std::vector<uint8_t> tone(160);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(0x10 + i % 0x60);
  KTAPI_HANDLE index = 0;
  KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS load{};
  KTApiMediaToneBufferLoadDef(&load);
  load.ulBufferSize = static_cast<uint32_t>(tone.size());
  load.pBuffer = tone.data();
  load.ulCodec = qsim::Simulation::instance().bus().encoding() == qsim::Encoding::Alaw ? KTAPI_CODEC_ALAW
                                                                                         : KTAPI_CODEC_ULAW;
  load.pulBufferIndex = &index;
  ASSERT_EQ(KTApiMediaToneBufferLoad(m_board, &load), 0u);
  const KTAPI_MEDIA_TONE_PLAYER_ENTRY entry{0, KTAPI_PLAYER_REPEAT_FOREVER, index};
  KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS queue{rout, 1, &entry};
  ASSERT_EQ(KTApiMediaTonePlayerQueue(m_board, &queue), 0u);
  KTAPI_MEDIA_TONE_PLAYER_START_PARAMS start{rout};
  ASSERT_EQ(KTApiMediaTonePlayerStart(m_board, &start), 0u);
  ticks(1);
  Quorvel::Testing::TempDir dir;
  ASSERT_EQ(setenv("QUORVEL_SIM_MEDIA_DIR", dir.path().c_str(), 1), 0);
  const qsim::Reply reply =
      qsim::Simulation::instance().commands().execute("dlg capture line=B1-T1 file=heard.raw ms=100");
  ASSERT_TRUE(reply.ok) << reply.text;
  ticks(8);
  unsetenv("QUORVEL_SIM_MEDIA_DIR");
  std::ifstream file(dir.file("heard.raw"), std::ios::binary);
  const std::vector<uint8_t> heard{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_GE(heard.size(), 4 * tone.size());
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], tone[i % tone.size()]) << "byte " << i;
}

}  // namespace
