// What a call's media object opens its echo-cancelling board object with,
// filled from the quorvel.media.kt.ec.* keys, and the software tone
// disabler's table: what a detected fax or modem tone does to the echo
// canceller. Both are filled once, by the media object's configure.
#pragma once

#include <cstdint>
#include <ostream>

#include <quorvel/ROConfiguration>

#include "ktsim/ktapi.h"

namespace Quorvel {

// Who disables the echo canceller when a fax or modem tone comes: nobody,
// the media object (the tone action table) or the board itself.
enum ToneDisablerMode : std::uint32_t {
  TONE_DISABLER_DISABLED = 0,
  TONE_DISABLER_SOFTWARE = 1,
  TONE_DISABLER_HARDWARE = 2
};

class KTMediaOpenParameters : public KTAPI_MEDIA_OPEN_PARAMS {
public:
  // The board's own defaults in every field.
  KTMediaOpenParameters();

  // Sets the handle destination, the canceller's mode, NLP and comfort
  // noise from the mode, and each advanced field whose key has a value;
  // false when a key is missing or the canceller's mode is no known word.
  bool initFrom(KTAPI_HANDLE* handleDestination, const ROConfiguration& config, ToneDisablerMode mode);

  // The 31 echo fields as one log text, labels and values only.
  static std::ostream& writeEcho(std::ostream& os, const KTAPI_ECHO_PARAMS& echo);
};

class KTMediaToneActionTable {
public:
  enum Action : std::uint32_t { NO_ACTION = 0, DISABLE_NLP = 1, DISABLE_EC = 2, UNKNOWN_ACTION = 3 };

  // Reads the action and the tones it applies to; false, after a WARN or an
  // ERROR, on a missing key, an unknown action or tone word, or no word.
  bool configure(const ROConfiguration& config);
  // False with UNKNOWN_ACTION for a tone other than CED, CED_WPR or CNG.
  bool getAction(std::uint32_t toneId, Action& out) const;
  static const char* getActionString(std::uint32_t action);

  friend std::ostream& operator<<(std::ostream& os, const KTMediaToneActionTable& table);

private:
  Action m_cng = NO_ACTION;
  Action m_ced = NO_ACTION;
  Action m_cedWpr = NO_ACTION;
};

}  // namespace Quorvel
