// Global tone definitions: the tones operators describe in the tone file,
// built and added to voice devices for detection, and the new parameters of
// the board's own call-progress tones.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>

#include <quorvel/ToneDetector>

#include "DialogicBuild.h"

namespace Quorvel::Dialogic {

class GTDData {
public:
  GTDData() = default;
  GTDData(const GTDData&) = default;
  GTDData& operator=(const GTDData&) = default;
  virtual ~GTDData() = default;

  // One definition of the tone file, fields separated by white space. The
  // stream raises on failure from now on; a failed read leaves it failed.
  std::istream& read(std::istream& in);

  bool parseToneId(const char* text, unsigned int& id) const;
  static ToneDetector::ToneType parseToneType(const char* text);
  static bool isCallProgressTone(unsigned int id);
  static bool isCallProgressTone(ToneDetector::ToneType type);

  bool validateToneDefinition() const;
  // Builds the tone and adds it to the device with its detection off.
  bool addTone(int voiceDevice) const;
  bool updSpringwareCallProgressTone() const;
  // The count grows for every call-progress definition offered.
  bool updHMPCallProgressTone(int voiceDevice, unsigned int& count) const;

  static bool enableTone(int voiceDevice, unsigned int id, int mask);
  static bool disableTone(int voiceDevice, unsigned int id, int mask);
  static bool enableHMPReorderTone(int voiceDevice, int mask);
  static bool disableHMPReorderTone(int voiceDevice, int mask);

  static constexpr unsigned int TID_FASTBUSY = 101;
  static bool m_sbHMPFastBusyToneCreated;

  std::string m_strToneName;
  std::uint32_t m_uiToneId = 0;
  std::uint32_t m_uiFreq1 = 0;
  std::uint32_t m_uiFreq1Dev = 0;
  std::uint32_t m_uiFreq2 = 0;
  std::uint32_t m_uiFreq2Dev = 0;
  std::int32_t m_iExtra1 = 0;
  std::int32_t m_iExtra2 = 0;
  std::uint32_t m_uiOnTime = 0;
  std::int32_t m_iOnTimeDev = 0;
  std::uint32_t m_uiOffTime = 0;
  std::uint32_t m_uiOffTimeDev = 0;
  std::uint32_t m_uiLeadingEdge = 2;
  std::uint32_t m_uiRepCount = 0;
  ToneDetector::ToneType m_eToneType = ToneDetector::UNDEF_TONE_TYPE;

private:
  bool buildTone() const;
  bool isDebounce() const;
};

// The tone ids and the twelve numbers; neither the name nor the type.
bool operator==(const GTDData& a, const GTDData& b);

class GTDHash : public std::unordered_map<std::uint32_t, GTDData> {
public:
  GTDHash() : std::unordered_map<std::uint32_t, GTDData>(100) {}

  // Adds the file's definitions; those before a bad line stay.
  bool loadFromFile(const char* path);
};

}  // namespace Quorvel::Dialogic
