// The small value objects of the board layer: a voice device handle with its
// ownership, a voice device's feature table, a captured GlobalCall error, a
// device's last error for printing, and the API loggers on which every call
// into the board software is quoted.
#pragma once

#include <ostream>
#include <string>

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <quorvel/CachedLLLogger>
#include <quorvel/Fallible>

namespace Quorvel::Dialogic {

class VoiceDeviceH {
public:
  VoiceDeviceH() = default;
  // An owning source is opened again by name: each owner closes its own handle.
  VoiceDeviceH(const VoiceDeviceH& other);
  VoiceDeviceH& operator=(const VoiceDeviceH& other);
  ~VoiceDeviceH();

  bool isValid() const { return m_handle.valid(); }
  bool isOpen() const { return m_handle.valid(); }
  // 0, after an assertion, when invalid.
  operator int() const;  // NOLINT: a handle is passed where the library wants one

  bool open(const char* name);
  // The voice device of a line device, never owned.
  bool initFrom(long lineDev);
  void close();
  // "???" when invalid.
  const char* getDeviceName() const;
  VoiceDeviceH changeOwnership(bool owns) const;

  // "dxxxB<board>C<channel>"; board 0, channel 0 or above 4 fail the stream.
  static std::ostream& formVoiceDeviceName(unsigned board, unsigned channel, std::ostream& os);

private:
  void reset();
  void assertIsValid() const;

  Fallible<int> m_handle;
  bool m_bOwns = false;
};

// Invalid handles first, then by number.
bool operator<(const VoiceDeviceH& a, const VoiceDeviceH& b);
// "dxxxB1C1:12", "???:" when invalid.
std::ostream& operator<<(std::ostream& os, const VoiceDeviceH& handle);

class FeatureTable {
public:
  FeatureTable() : m_table{} {}

  bool initFrom(int deviceHandle);
  const FEATURE_TABLE& get() const { return m_table; }
  FEATURE_TABLE& get() { return m_table; }

  bool canPlay() const { return m_table.ft_play != 0; }
  bool canRecord() const { return m_table.ft_record != 0; }
  bool supportsCSP() const { return (m_table.ft_e2p_brd_cfg & 0x0100) != 0; }
  bool supportsGTD() const { return (m_table.ft_tone & 0x0001) != 0; }
  bool isRouteable() const { return (m_table.ft_front_end & 0x0004) != 0; }
  // Every bit of the required table is set here (the fields compared depend on the build).
  bool hasFeature(const FeatureTable& required) const;
  unsigned hash() const;

private:
  FEATURE_TABLE m_table;
};
static_assert(sizeof(FeatureTable) == 30, "the feature table is the library's 30-byte block");

// A GlobalCall result block that keeps its own copies of the texts, which the
// library frees at the calling thread's next GlobalCall call.
class GcInfoCopy {
public:
  GcInfoCopy() : m_info{} {}
  explicit GcInfoCopy(const GC_INFO& info);
  GcInfoCopy(const GcInfoCopy& other);
  GcInfoCopy& operator=(const GcInfoCopy& other);

  const GC_INFO& get() const { return m_info; }

private:
  void repoint();

  GC_INFO m_info;
  std::string m_gcMsg;
  std::string m_ccLibName;
  std::string m_ccMsg;
  std::string m_additionalInfo;
};

class GcErrorInfo {
public:
  // Captures the calling thread's last GlobalCall error.
  GcErrorInfo();
  // The same; the output adds the call's current state.
  explicit GcErrorInfo(long callReference);

  bool isValid() const { return m_bValid; }
  int getValue() const { return m_info.get().gcValue; }
  const GC_INFO& getInfo() const { return m_info.get(); }
  const Fallible<long>& getCallReference() const { return m_callReference; }

private:
  GcInfoCopy m_info;
  bool m_bValid = true;
  Fallible<long> m_callReference;
};

std::ostream& operator<<(std::ostream& os, const GcErrorInfo& error);

class ATDVError {
public:
  explicit ATDVError(int handle) : m_iHandle(handle) {}
  std::ostream& write(std::ostream& os) const;

private:
  int m_iHandle;
};

inline std::ostream& operator<<(std::ostream& os, const ATDVError& error) { return error.write(os); }

CachedLLLogger& getApiLogger();
CachedLLLogger& getSRLApiLogger();
CachedLLLogger& getGlobalCallLogger();
CachedLLLogger& getVoiceApiLogger();
CachedLLLogger& getNCMApiLogger();
CachedLLLogger& getIPMLApiLogger();

}  // namespace Quorvel::Dialogic

// One item a line; the stream's format flags are kept.
std::ostream& operator<<(std::ostream& os, const GC_INFO& info);
// The non-zero fields with the names of their set bits.
std::ostream& operator<<(std::ostream& os, const FEATURE_TABLE& table);
