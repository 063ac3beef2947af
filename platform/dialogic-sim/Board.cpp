/*
 * Builds the simulated boards from an inventory and keeps the books on what is open on them.
 * install() turns the inventory into named devices; open() and close() then add and remove
 * numbered handles that refer to those devices by name, and the lookups go from a handle's number
 * to its device through that name. Armed faults and last errors are kept alongside, with
 * errorText() wording the errors. clear() drops handles, faults and calls, after which install()
 * accepts another inventory.
 */
#include "Board.h"

#include <cstdlib>
#include <unistd.h>

#include "AnalogSwitch.h"
#include "CallFlow.h"
#include "simmedia/Log.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

struct Description {
  long value;
  const char* text;
};

// Our descriptions of the errors the simulation reports.
constexpr Description kDescriptions[] = {
    {EGC_UNSUPPORTED, "function not supported on this device"},
    {EGC_INVCRN, "invalid call reference"},
    {EGC_CCLIBSPECIFIC, "call-control library specific error"},
    {EGC_SIM_BADLINEDEV, "not an open line device"},
    {EGC_SIM_BADDEVICE, "no such device"},
    {EGC_SIM_INUSE, "device already in use"},
    {EGC_SIM_NOTSTARTED, "GlobalCall not started"},
    {EGC_SIM_BADARG, "invalid argument"},
    {EGC_SIM_CONTROL, "the simulation's inventory, control socket or start-up script failed"},
    {EDX_SIM_BADDEV, "not an open device of this kind"},
    {EDX_SIM_BUSY, "device busy"},
    {EDX_SIM_NOTCSP, "device has no continuous speech processing"},
    {EDX_SIM_BADPARM, "invalid parameter"},
    {EDX_BADPARM, "invalid parameter"},
    {EDX_CLIDINFO, "caller ID not available"},
    {EDX_CLIDBLK, "caller ID blocked"},
    {EDX_CLIDOOA, "caller ID out of area"},
    {EDX_SIM_NOXMITSLOT, "no transmit time slot"},
    {EDX_SIM_NOXMITSLOTLIC, "no transmit time slot licensed"},
    {ESR_SIM_INSUFBUF, "array too short"},
    {ESR_SIM_BADPARM, "parameter or value not supported"},
#if defined(DLGSIM_RELEASE_HMP200)
    {EIPM_SIM_BADDEV, "not an open IP media device"},
    {EIPM_SIM_BADPARM, "invalid argument"},
    {EIPM_SIM_BADMODE, "mode not supported by this call"},
    {EIPM_SIM_BUSY, "media already started"},
    {EIPM_SIM_NOTSTARTED, "media not started"},
    {EIPM_SIM_CONTROL, "the simulation's control socket or start-up script failed"},
    {EIPM_SIM_NOPORT, "the channel's RTP port cannot be bound"},
#endif
    {ESR_SIM_BADDEV, "not an open device"},
    {ESR_SIM_CONTROL, "the simulation's control socket or start-up script failed"},
};

// Picks the name family for a value, since constantName() needs a prefix to choose among
// constants. From 9100 to 9199 a value is EDX_ unless it is one of the four ESR_ errors listed;
// what no test claims falls through to EGC_.
const char* prefixOf(long value) {
  if (value >= 9100 && value < 9200) {
    const bool srl = value == ESR_SIM_INSUFBUF || value == ESR_SIM_BADPARM || value == ESR_SIM_BADDEV ||
                     value == ESR_SIM_CONTROL;
    return srl ? "ESR_" : "EDX_";
  }
#if defined(DLGSIM_RELEASE_HMP200)
  if (value >= EIPM_SIM_BADDEV && value <= EIPM_SIM_NOPORT) return "EIPM_";
#endif
  if (value == EDX_SIM_NOXMITSLOT || value == EDX_SIM_NOXMITSLOTLIC || value == EDX_BADPARM ||
      (value >= EDX_CLIDINFO && value <= EDX_CLIDOOA))
    return "EDX_";
  return "EGC_";
}

}  // namespace

// The first entry with both the value and the prefix wins, so an equal number from another family
// is passed over. Without a match the number itself follows the prefix, as in "EGC_" and then the
// digits.
std::string constantName(long value, const std::string& prefix) {
  for (const NamedConstant& constant : constantNames())
    if (constant.value == value && std::string(constant.name).rfind(prefix, 0) == 0) return constant.name;
  return prefix + std::to_string(value);
}

std::string errorText(long value) {
  std::string text = constantName(value, prefixOf(value)) + ": ";
  for (const Description& description : kDescriptions)
    if (description.value == value) return text + description.text;
  return text + "error " + std::to_string(value);
}

void record(const std::string& function, std::vector<std::pair<std::string, std::string>> fields) {
  Simulation::instance().journal().record(function, std::move(fields));
}

Board& Board::instance() {
  static Board board;
  return board;
}

Inventory environmentInventory(std::string& error) {
  Inventory inventory = defaultInventory();
  if (const char* path = std::getenv("QUORVEL_DLGSIM_INVENTORY"); path != nullptr && *path != '\0') {
    std::string why;
    if (!readInventoryFile(path, inventory, why)) {
      // A process must not run on an inventory it was not given: it gets none.
      error = "QUORVEL_DLGSIM_INVENTORY: " + why;
      qsim::log(LogLevel::Error, error);
      return Inventory{};
    }
  }
  return inventory;
}

Board::Board() {
  install(environmentInventory(setupError));
}

// The pointer leads into the map's own node: adding other devices leaves it valid, but install()
// clears the map and ends it.
Device* Board::device(const std::string& name) {
  const auto it = m_devices.find(name);
  return it == m_devices.end() ? nullptr : &it->second;
}

Handle* Board::handle(long id) {
  if (id == SRL_DEVICE) return &m_srl;
  const auto it = m_handles.find(id);
  return it == m_handles.end() ? nullptr : &it->second;
}

// Numbers only go up, and clear() does not restart them, so a number kept from a closed handle
// never reaches a newer one. The device is looked up before the handle is moved into the map,
// while its name is still there to read. Line and attached handles count in the board's total but
// not in the device's.
long Board::open(Handle handle) {
  const long id = m_nextHandle++;
  if (Device* opened = device(handle.device); opened != nullptr && handle.kind == HandleKind::Device) ++opened->opens;
  ++opens;
  m_handles.emplace(id, std::move(handle));
  return id;
}

bool Board::close(long id) {
  const auto it = m_handles.find(id);
  if (it == m_handles.end()) return false;
  if (Device* closed = device(it->second.device); closed != nullptr && it->second.kind == HandleKind::Device)
    ++closed->closes;
  ++closes;
  // Dialling for a handle that goes ends with it, unreported.
  AnalogSwitch::instance().abandon(it->second.device, id);
  // Last, because the device name passed to abandon() lives in this entry.
  m_handles.erase(it);
  return true;
}

// Counts handles rather than distinct channels: a voice channel opened twice counts twice, while a
// line's attached voice handle does not count.
size_t Board::openVoiceChannels() const {
  size_t count = 0;
  for (const auto& [id, handle] : m_handles) {
    const auto it = m_devices.find(handle.device);
    if (handle.kind == HandleKind::Device && it != m_devices.end() && it->second.type == TYPE_R4_VOX_CHANNEL) ++count;
  }
  return count;
}

// An unknown number has nowhere to keep the error, but the result is still -1.
int Board::failDevice(long id, long error) {
  if (Handle* failed = handle(id); failed != nullptr) {
    failed->lastError = error;
    failed->lastMessage = errorText(error);
  }
  return -1;
}

// The earliest armed fault that fits is taken, and one with an empty device fits every device.
// With times at 2 it is returned twice and then removed; at 0 it is never used up.
std::optional<Fault> Board::fault(const std::string& function, const std::string& device) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    Fault& fault = it->second;
    if (it->first != function || (!fault.device.empty() && fault.device != device)) continue;
    // Copied before the count drops, because erasing the entry ends the reference.
    const Fault armed = fault;
    if (fault.times > 0 && --fault.times == 0) m_faults.erase(it);
    return armed;
  }
  return std::nullopt;
}

void Board::addFault(const std::string& function, const Fault& fault) { m_faults.emplace_back(function, fault); }

std::vector<long> Board::openLines() const {
  std::vector<long> lines;
  for (const auto& [id, handle] : m_handles)
    if (handle.kind == HandleKind::Line) lines.push_back(id);
  return lines;
}

// The map is ordered by number and numbers rise with each open, so the first match is the oldest.
// Line handles are passed over even though they carry the same device name.
long Board::oldestHandle(const std::string& name) const {
  for (const auto& [id, handle] : m_handles)
    if ((handle.kind == HandleKind::Device || handle.kind == HandleKind::Attached) && handle.device == name) return id;
  return 0;
}

bool Board::install(const Inventory& inventory) {
  // Open handles refer to devices by name, so the devices are not replaced beneath them.
  if (!m_handles.empty()) return false;
  m_inventory = inventory;
  m_devices.clear();
  m_physical.clear();
  std::map<std::string, unsigned> numbers;
  uint32_t busDevice = 1;
  // Bus numbers start at 1 and follow the order of adding: a physical board, then for each virtual
  // board its channels before the board itself. The returned reference stays good while more
  // devices are added, since map nodes do not move; board and m_physical rely on that.
  const auto add = [&](Device device) -> Device& {
    device.busDevice = busDevice++;
    const std::string name = device.name;
    return m_devices.insert_or_assign(name, std::move(device)).first->second;
  };
  for (unsigned index = 0; index < inventory.boards.size(); ++index) {
    const PhysicalBoard& physical = inventory.boards[index];
    Device& board = add(Device{.name = "brdB" + std::to_string(index + 1), .type = TYPE_R4_PHYSICAL_BOARD,
                               .family = physical.family, .isBoard = true, .physicalBoard = index});
    m_physical.push_back(&board);
    for (const VirtualBoard& virt : physical.boards) {
      std::string prefix, sub;
      int boardType = 0, subType = 0;
      switch (virt.kind) {
        case BoardKind::Span: prefix = "dtiB", sub = "T", boardType = TYPE_R4_DTI_BOARD, subType = TYPE_R4_DTI_TIMESLOT; break;
        case BoardKind::Voice:
        case BoardKind::Analog: prefix = "dxxxB", sub = "C", boardType = TYPE_R4_VOX_BOARD, subType = TYPE_R4_VOX_CHANNEL; break;
        case BoardKind::Fax: prefix = "faxB", sub = "C", boardType = TYPE_R4_FAX_BOARD, subType = TYPE_R4_FAX_CHANNEL; break;
        case BoardKind::Station: prefix = "msiB", sub = "C", boardType = TYPE_R4_MSI_BOARD, subType = TYPE_R4_MSI_STATION; break;
#if defined(DLGSIM_RELEASE_HMP200)
        case BoardKind::IpMedia: prefix = "ipmB", sub = "C", boardType = TYPE_R4_IPM_BOARD, subType = TYPE_R4_IPM_CHANNEL; break;
#else
        // Goes on to the next virtual board before any number or device has been used up for this
        // one.
        case BoardKind::IpMedia: continue;  // the inventory refuses them in this build
#endif
      }
      // Counted per prefix across all physical boards, so voice and analog boards share one run of
      // numbers. A skip of 2 on the first voice board makes it dxxxB3, and the next one dxxxB4.
      numbers[prefix] += virt.skip;
      const std::string boardName = prefix + std::to_string(++numbers[prefix]);
      Device common{.kind = virt.kind, .family = physical.family,
                    .protocol = virt.kind == BoardKind::Analog ? "ANALOG" : virt.protocol, .e1 = virt.e1,
                    .blocked = virt.blocked,
                    .cspEnabled = virt.csp.value_or(physical.family == BoardFamily::Dm3),
                    .physicalBoard = index, .xmitError = virt.xmitError};
      Device virtualBoard = common;
      virtualBoard.name = boardName;
      virtualBoard.type = boardType;
      virtualBoard.isBoard = true;
      for (unsigned channel = 1; channel <= virt.channels; ++channel) {
        Device subDevice = common;
        subDevice.name = boardName + sub + std::to_string(channel);
        subDevice.type = subType;
        // With a first slot of 10, channel 3 gets 12; a negative first slot leaves the channel at
        // -1, without a slot.
        if (virt.firstSlot >= 0) subDevice.xmitSlot = virt.firstSlot + channel - 1;
        subDevice.csp = virt.csp.value_or(false);
        if (virt.kind == BoardKind::IpMedia) {
          subDevice.address = virt.address;
          // Steps by two to leave the odd neighbour for RTCP: from 5000, channel 3 gets 5004.
          subDevice.rtpPort = virt.firstPort + 2 * static_cast<long>(channel - 1);
        }
        // The name is copied here because the next statement moves the device away.
        virtualBoard.subDevices.push_back(subDevice.name);
        add(std::move(subDevice));
      }
      board.subDevices.push_back(boardName);
      add(std::move(virtualBoard));
    }
  }
  return true;
}

// Devices stay installed; of their own state only the bus listening is undone here.
void Board::clear() {
  // Listens end with the handles: nothing of a test stays on the bus.
  for (auto& [name, device] : m_devices) {
    if (!device.listening) continue;
    Simulation::instance().bus().unlisten(device.busDevice);
    device.listening.reset();
  }
  {
    // Stopping the relays needs somewhere to put events; this list is dropped with the block, so
    // none are delivered. It comes before the handles and calls are cleared.
    std::vector<Event> none;
    CallFlow(*this, none).stopRelays();
  }
  m_handles.clear();
  m_faults.clear();
  calls.clear();
  calls.journalStart = Simulation::instance().journal().lastSequence();
  m_srl = Handle{};
  started = false;
  opens = closes = linesLeftOpen = 0;
}

}  // namespace qsim::dlg::detail
