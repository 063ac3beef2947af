// libFuzzer target: the texts operators write for the voice boards, each
// input read as a global tone-definition file, as a call-progress parameter
// file and as a country tone file. A loaded table holds only valid
// definitions under their own ids; a parameter read ends failed or at the end
// of its text; a country tone is added to a simulated channel or refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include <dlgsim/dx.h>

#include "DialogicGTD.h"
#include "DialogicHelperMethods.h"
#include "FuzzerSupport.h"

using namespace Quorvel;

namespace {

// The loader reads a path: a file in memory, rewritten for each input.
int toneFile() {
  static const int fd = memfd_create("dialogic-tone-files", 0);
  return fd;
}

const std::string& toneFilePath() {
  static const std::string path = "/proc/self/fd/" + std::to_string(toneFile());
  return path;
}

int voiceChannel() {
  static const int channel = dx_open("dxxxB1C1", 0);
  return channel;
}

void runOne(const char* text) {
  {
    const std::size_t length = std::strlen(text);
    Fuzzing::check(ftruncate(toneFile(), 0) == 0);
    Fuzzing::check(pwrite(toneFile(), text, length, 0) == static_cast<ssize_t>(length));
    Dialogic::GTDHash table;
    table.loadFromFile(toneFilePath().c_str());
    for (const auto& entry : table) {
      Fuzzing::check(entry.first == entry.second.m_uiToneId);
      Fuzzing::check(entry.second.validateToneDefinition());
    }
  }
  {
    std::istringstream in(text);
    DX_CAP cap;
    readDXCAP(in, cap);
    Fuzzing::check(in.fail() || in.eof());
  }
  // A text without " = " holds no tone line; the costly part is the
  // pattern's preparation, so those are left out. Only an added tone is
  // taken off again: every board call is journalled.
  if (std::strstr(text, " = ") != nullptr && voiceChannel() > 0 &&
      buildToneFromCDP(voiceChannel(), 102, "TONE_RINGBACK", text))
    dx_deltones(voiceChannel());
}

const char* const kSeeds[] = {
    "TID_BUSY1 = 480,30,620,30,0,0,50,5,50,5,1,0 HMP_CALL_PROGRESS_TONE\n"
    "# comment\n\n300 = 1000,10,0,0,0,0,30,-30,0,0,1,0 CUSTOM_TONE_RELAY\n",
    "ca_cnosig 4000\nca_lcdly -1\nca_pamd_spdval 2\n# c\nCA_STDELY 400\n",
    "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n",
};

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
