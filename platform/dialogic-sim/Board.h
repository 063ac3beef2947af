#pragma once
// The simulated boards' state: the inventory's devices by name, the open
// handles, the line devices and the fault table. One lock, held briefly;
// nothing of the caller's runs under it.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CallBook.h"
#include "dlgsim/control.h"
#include "dlgsim/dt.h"
#include "dlgsim/dx.h"
#include "simmedia/Commands.h"

namespace qsim::dlg::detail {

struct Device {
  std::string name;
  int type = 0;                  // TYPE_R4_*
  BoardKind kind = BoardKind::Voice;
  BoardFamily family = BoardFamily::Dm3;
  std::string protocol;
  bool e1 = false;
  bool blocked = false;
  bool isBoard = false;          // a virtual or physical board rather than a channel
  bool csp = false;              // a voice channel the enumeration lists as a CSP channel
  bool cspEnabled = false;       // a voice board or channel with FT_CSP in its feature table
  unsigned physicalBoard = 0;    // index in the inventory
  long xmitSlot = -1;
  long xmitError = 0;
  uint32_t busDevice = 0;        // this device's number on the CT bus
  std::vector<std::string> subDevices;
  uint64_t opens = 0;
  uint64_t closes = 0;
  std::optional<long> listening;
  long state = CS_IDLE;
  long cpterm = 0;
  long conntype = 0;
  long crtnid = 0;
  long line = 0;                 // the line device holding this time slot or channel
  std::string address;           // IP media: the channel's address
  long rtpPort = -1;             // IP media: the channel's RTP port (RTCP one above)
};

// Attached: a line's own voice or network handle, closed with the line.
enum class HandleKind { Device, Line, Attached };

struct Handle {
  HandleKind kind = HandleKind::Device;
  std::string device;            // a device's name, a line's network device
  std::string voice;             // a line's voice device, if any
  std::string text;              // a line's device string
  void* usrattr = nullptr;
  void* userContext = nullptr;     // SR_USERCONTEXT
  long lastError = 0;
  std::string lastMessage;
  std::vector<uint8_t> pendingIes;
  int ccLibId = 0;
  int voiceHandle = 0;
  int networkHandle = 0;
};

class Board {
public:
  static Board& instance();

  std::mutex& mutex() { return m_mutex; }
  // Under mutex(): the fault armed for this call, consumed.
  std::optional<Fault> fault(const std::string& function, const std::string& device);
  void addFault(const std::string& function, const Fault& fault);

  // Under mutex():
  Device* device(const std::string& name);
  Handle* handle(long id);        // SRL_DEVICE is always there
  // Sets a device's last error; -1, for the caller's result.
  int failDevice(long id, long error);
  long open(Handle handle);
  bool close(long id);
  size_t openHandles() const { return m_handles.size(); }
  size_t openVoiceChannels() const;
  std::vector<long> openLines() const;
  // The lowest open handle of a device (its own or a line's); 0: none.
  long oldestHandle(const std::string& device) const;
  bool started = false;
  // Why the file QUORVEL_DLGSIM_INVENTORY names cannot be read: the process
  // then has no board, and gc_Start fails with it.
  std::string setupError;
  CallBook calls;
  uint64_t opens = 0;
  uint64_t closes = 0;
  uint64_t linesLeftOpen = 0;
  uint64_t ncmStrings = 0;
  const Inventory& inventory() const { return m_inventory; }
  const std::vector<Device*>& physicalBoards() const { return m_physical; }
  bool install(const Inventory& inventory);
  void clear();

private:
  Board();

  std::mutex m_mutex;
  std::vector<std::pair<std::string, Fault>> m_faults;
  Inventory m_inventory;
  std::map<std::string, Device> m_devices;
  std::vector<Device*> m_physical;
  std::map<long, Handle> m_handles;
  Handle m_srl;                  // SRL_DEVICE: the SRL's own errors
  long m_nextHandle = 1;
};

// "<NAME>: <description>" for an EGC_, EDX_ or ESR_ value.
std::string errorText(long value);
std::string constantName(long value, const std::string& prefix);

// Under the board's mutex: the device a handle opened, when it is of one of
// these types; otherwise null with the error to report.
Device* deviceOfHandle(Board& board, long id, std::initializer_list<int> types, long& error);

CT_DEVINFO ctInfoOf(const Device& device);
FEATURE_TABLE featuresOf(const Device& device);

// The default, or the file QUORVEL_DLGSIM_INVENTORY names; a bad one gives
// no board and its reason in error, logged at ERROR.
Inventory environmentInventory(std::string& error);
bool readInventoryFile(const std::string& path, Inventory& inventory, std::string& error);
// The control socket's "dlg ..." commands.
void addBoardCommands(Commands& commands);
void addFarEndCommands(Commands& commands);

// Records one call in the simulation's journal.
void record(const std::string& function, std::vector<std::pair<std::string, std::string>> fields);

}  // namespace qsim::dlg::detail
