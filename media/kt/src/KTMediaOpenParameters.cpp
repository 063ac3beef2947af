/*
 * Turns configuration keys into the settings for opening an echo-cancelling media object and into
 * a table of actions per fax tone. The constructor takes the board's defaults, then initFrom
 * overwrites the fields that the configuration covers. One table of field descriptors drives both
 * the reading of the advanced keys and the log text, so the names agree in both. The tone table is
 * filled by configure and afterwards read through getAction. Configured words are compared whole
 * and without regard to case.
 */
#include "KTMediaOpenParameters.h"

#include <strings.h>

#include <sstream>
#include <string>

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

QUORVEL_FILE_LOGGER(openParametersLogger, "quorvel.media.kt.KTMediaOpenParameters")
QUORVEL_FILE_LOGGER(toneActionLogger, "quorvel.media.kt.KTMediaToneActionTable")

namespace {

constexpr const char* s_szEcEnable = "quorvel.media.kt.ec.enable";
constexpr const char* s_szEcMode = "quorvel.media.kt.ec.mode";
constexpr const char* s_szEcEnableNLP = "quorvel.media.kt.ec.enableNLP";
constexpr const char* s_szSwAction = "quorvel.media.kt.ec.toneDisabler.sw.action";
constexpr const char* s_szSwCondition = "quorvel.media.kt.ec.toneDisabler.sw.condition";

// One echo field, reached through whichever member pointer fits its type.
struct EchoField {
  const char* name;
  // One of the two member pointers is set and the other is null; value and set test the unsigned
  // one and otherwise go through the signed one.
  std::uint32_t KTAPI_ECHO_PARAMS::* unsignedField;
  std::int32_t KTAPI_ECHO_PARAMS::* signedField;
  // The names of the board's flags begin with f.
  bool isFlag() const { return name[0] == 'f'; }
  // Widening to long long keeps both kinds intact: an unsigned 4294967295 stays positive and a
  // signed -1 stays negative.
  long long value(const KTAPI_ECHO_PARAMS& echo) const {
    return unsignedField != nullptr ? static_cast<long long>(echo.*unsignedField) : echo.*signedField;
  }
  void set(KTAPI_ECHO_PARAMS& echo, int value) const {
    if (unsignedField != nullptr)
      echo.*unsignedField = static_cast<std::uint32_t>(value);
    else
      echo.*signedField = value;
  }
};

// Overload resolution on the member's type fills the matching pointer, so the table below needs no
// type tests.
constexpr EchoField makeField(const char* name, std::uint32_t KTAPI_ECHO_PARAMS::* field) {
  return {name, field, nullptr};
}
constexpr EchoField makeField(const char* name, std::int32_t KTAPI_ECHO_PARAMS::* field) {
  return {name, nullptr, field};
}

// The member name is stringised and so becomes the suffix of the configuration key and the label
// in the log; renaming a member in the list changes both.
#define KT_ECHO_FIELD_ENTRY(type, name) makeField(#name, &KTAPI_ECHO_PARAMS::name),
constexpr EchoField s_echoFields[] = {KTAPI_ECHO_FIELDS(KT_ECHO_FIELD_ENTRY)};
#undef KT_ECHO_FIELD_ENTRY

// The advanced fields follow the five basic ones.
constexpr std::size_t s_uiFirstAdvancedField = 5;

bool sameWord(const std::string& text, const char* word) { return ::strcasecmp(text.c_str(), word) == 0; }

}  // namespace

// The base is value-initialised before the defaults call, so that no field starts out
// indeterminate.
KTMediaOpenParameters::KTMediaOpenParameters() : KTAPI_MEDIA_OPEN_PARAMS() { KTApiMediaOpenDef(this); }

// Fields are written while the keys are read, so a false return leaves the earlier ones changed,
// the handle destination among them.
bool KTMediaOpenParameters::initFrom(KTAPI_HANDLE* handleDestination, const ROConfiguration& config,
                                     ToneDisablerMode mode) {
  const Logger& logger = openParametersLogger();
  pMediaHandle = handleDestination;
  bool enabled = false;
  if (!config.getBoolParameter(s_szEcEnable, enabled)) return false;
  // With the canceller off the mode key is not read, so it may be absent or hold any word.
  if (!enabled) {
    echo.ulEchoCancellationMode = 1;
  } else {
    std::string text;
    if (!config.getStringParameter(s_szEcMode, text)) return false;
    if (sameWord(text, "enable")) {
      echo.ulEchoCancellationMode = 2;
    } else if (sameWord(text, "reset")) {
      echo.ulEchoCancellationMode = 3;
    } else if (sameWord(text, "speech-recognition")) {
      echo.ulEchoCancellationMode = 4;
    } else {
      QUORVEL_WARN(logger, "Parameter " << s_szEcMode << " set to invalid value (" << text
                                        << "). Valid values are: enable, reset, speech-recognition");
      return false;
    }
  }
  // This key is required even when the canceller is off.
  bool nlp = false;
  if (!config.getBoolParameter(s_szEcEnableNLP, nlp)) return false;
  echo.fEchoNlpEnabled = nlp ? 1 : 0;
  // Only the hardware mode raises the board's tone disabler flag, and comfort noise follows that
  // flag: hardware gives 1 and 2, software or disabled gives 0 and 1.
  echo.fEchoToneDisablerEnabled = mode == TONE_DISABLER_HARDWARE ? 1 : 0;
  echo.ulComfortNoiseMode = echo.fEchoToneDisablerEnabled == 1 ? 2 : 1;

  QUORVEL_DEBUG(logger, "Setting advanced parameters");
  // The flags first, then the numbers, each group in field order.
  for (const bool flags : {true, false}) {
    for (std::size_t i = s_uiFirstAdvancedField; i < std::size(s_echoFields); ++i) {
      const EchoField& field = s_echoFields[i];
      if (field.isFlag() != flags) continue;
      const std::string key = std::string("quorvel.media.kt.ec.advancedParms.") + field.name;
      int value = 0;
      bool flag = false;
      // Each pass calls just the getter that fits its kind of field. A getter that returns false
      // is no error here: the field keeps the value it had, and a single key found is enough to
      // mark the advanced parameters as ready.
      if (flags ? !config.getBoolParameter(key.c_str(), flag) : !config.getIntParameter(key.c_str(), value)) continue;
      if (flags) value = flag ? 1 : 0;
      field.set(echo, value);
      echo.fAdvancedParmsReady = 1;
      QUORVEL_DEBUG(logger, "Parameter " << key << " set to " << value);
    }
  }
  return true;
}

std::ostream& KTMediaOpenParameters::writeEcho(std::ostream& os, const KTAPI_ECHO_PARAMS& echo) {
  for (std::size_t i = 0; i < std::size(s_echoFields); ++i) {
    // Field 0 gets no separator, and field 5 gets the heading in place of a comma.
    if (i == s_uiFirstAdvancedField)
      os << "\nAdvanced parameters: ";
    else if (i != 0)
      os << ',';
    os << s_echoFields[i].name << '=' << s_echoFields[i].value(echo);
  }
  return os;
}

// One action serves all the listed tones: action "ec" with condition "cng, ced" sets those two to
// DISABLE_EC and leaves CED_WPR as it was. Entries are stored word by word, so tones named before
// an unknown word keep the new action although the result is false.
bool KTMediaToneActionTable::configure(const ROConfiguration& config) {
  const Logger& logger = toneActionLogger();
  std::string actionText;
  std::string condition;
  if (!config.getStringParameter(s_szSwAction, actionText) || !config.getStringParameter(s_szSwCondition, condition))
    return false;
  Action action = NO_ACTION;
  if (sameWord(actionText, "ec")) {
    action = DISABLE_EC;
  } else if (sameWord(actionText, "nlp")) {
    action = DISABLE_NLP;
  } else {
    QUORVEL_WARN(logger, "Parameter " << s_szSwAction << " set to invalid value (" << actionText
                                      << "). Valid values are: ec or nlp.");
    return false;
  }
  // Commas become blanks so that stream extraction splits on either; "ced,,cng" gives two words,
  // with no empty one between them.
  for (char& c : condition)
    if (c == ',') c = ' ';
  std::istringstream words(condition);
  std::string word;
  bool any = false;
  while (words >> word) {
    any = true;
    QUORVEL_DEBUG(logger, "Parsing tone disabler condition:" << word);
    if (sameWord(word, "cng")) {
      m_cng = action;
    } else if (sameWord(word, "ced")) {
      m_ced = action;
    } else if (sameWord(word, "cedwpr")) {
      m_cedWpr = action;
    } else {
      QUORVEL_WARN(logger, "Parameter " << s_szSwCondition << " set to invalid value (" << word
                                        << ").Valid value is a list containing some of the followings: ced, cedwpr, "
                                           "cng.");
      return false;
    }
  }
  // Reached when the condition is empty or holds nothing but commas and white space.
  if (!any) {
    QUORVEL_ERROR(logger, "Error parsing tone disabler condition from config value " << condition);
    return false;
  }
  return true;
}

// True means that the tone has an entry, not that there is something to do: an entry that was
// never configured yields NO_ACTION.
bool KTMediaToneActionTable::getAction(std::uint32_t toneId, Action& out) const {
  switch (toneId) {
    case KTAPI_TONE_CED:
      out = m_ced;
      return true;
    case KTAPI_TONE_CED_WPR:
      out = m_cedWpr;
      return true;
    case KTAPI_TONE_CNG:
      out = m_cng;
      return true;
    default:
      out = UNKNOWN_ACTION;
      return false;
  }
}

const char* KTMediaToneActionTable::getActionString(std::uint32_t action) {
  static const char* const s_names[] = {"NO_ACTION", "DISABLE_NLP", "DISABLE_EC", "UNKNOWN_ACTION"};
  return action < std::size(s_names) ? s_names[action] : "???";
}

std::ostream& operator<<(std::ostream& os, const KTMediaToneActionTable& table) {
  return os << "CNG Action = " << KTMediaToneActionTable::getActionString(table.m_cng) << '\n'
            << "CED Action = " << KTMediaToneActionTable::getActionString(table.m_ced) << '\n'
            << "CED_WPR Action = " << KTMediaToneActionTable::getActionString(table.m_cedWpr) << '\n';
}

}  // namespace Quorvel
