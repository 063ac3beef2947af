// The IP media library of the HMP 2.0 build. A channel opens synchronously;
// every other request is checked at once (refused: -1 and the device's error
// information) and, when accepted, completed once by an event on the
// device's handle, in request order, held or delayed like any completion.
#include "IpMedia.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "Board.h"
#include "EventHub.h"
#include "dlgsim/ipm.h"
#include "simmedia/Simulation.h"
#include "simrtp/RtpStream.h"

namespace qsim::dlg::detail {
// Unity builds put several sources in one unit: these names stay in a namespace of their own.
namespace ipm {

// readCounted() steps through the caller's block by this size, so a different layout would misread
// every entry after the first.
static_assert(sizeof(IPM_MEDIA) == 40, "a media entry is 40 bytes: type, port, 32-byte address");

using Fields = std::vector<std::pair<std::string, std::string>>;

using qsim::rtp::RtpStream;

// Kept per device name, not per handle: several handles open on one device see the same media and
// listening state. The last handle to start or modify media or to listen becomes the owner, and
// closing that handle ends both.
struct Channel {
  IpmState told;   // what the requests set; the inventory's fields are the device's
  long owner = 0;  // the handle that started the media or listened, 0: none
  std::shared_ptr<RtpStream> stream;  // while media runs in some direction
};

// Indexing creates an empty record on first use. References stay valid while other devices are
// added, as the map does not move its elements, but not across clearIpMedia().
std::map<std::string, Channel>& channels() {
  static std::map<std::string, Channel> all;
  return all;
}

// Streams that ended, closed once the board's lock is let go: closing waits
// for the media tick, whose other handlers may wait for that lock.
std::vector<std::shared_ptr<RtpStream>>& retiredStreams() {
  static std::vector<std::shared_ptr<RtpStream>> streams;
  return streams;
}

// Under the board's mutex: the stream falls silent at once and is closed later.
void retire(Channel& channel) {
  // The move leaves channel.stream null, so a second call does nothing and the next start opens a
  // new stream. Only the list keeps this reference until closeRetiredStreams() takes it.
  if (!channel.stream) return;
  channel.stream->configure({});
  retiredStreams().push_back(std::move(channel.stream));
}

// Not under the board's mutex.
void closeRetiredStreams() {
  // The swap empties the shared list under the lock, so two threads ending a request at once never
  // close the same stream twice. The closing itself works on the local list with the lock let go.
  std::vector<std::shared_ptr<RtpStream>> due;
  {
    std::lock_guard<std::mutex> guard(Board::instance().mutex());
    due.swap(retiredStreams());
  }
  for (const auto& stream : due) stream->close();
}

// Closes the retired streams when the scope ends: declared before the
// board's lock, it runs once the lock is let go.
struct RetiredStreamsCloser {
  RetiredStreamsCloser() = default;
  RetiredStreamsCloser(const RetiredStreamsCloser&) = delete;
  RetiredStreamsCloser& operator=(const RetiredStreamsCloser&) = delete;
  ~RetiredStreamsCloser() { closeRetiredStreams(); }
};

// What an accepted request reports and, unless it fails, changes.
struct Completion {
  // The event's type. A request() caller learns of a failure in two ways: a refused check returns
  // -1 with no event, while an error set here returns 0 and arrives as an event.
  long type = 0;
  std::vector<uint8_t> data;
  long error = 0;       // non-zero: the request fails with IPMEV_ERROR and this error
  std::string detail;   // added to the error's text
  bool deferred = false;  // apply reports the completion itself, once its work is done
  std::function<void(Device&, Channel&)> apply;
};

// Checks a request on an open channel; non-zero refuses it with that error.
using Check = std::function<long(long handle, Device&, Channel&, Fields&, Completion&)>;

// The buffer holds the longest result with room to spare: "0x", 16 digits of a 64-bit value and
// the NUL make 19 characters.
std::string hex(long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
  return text;
}

template <typename Value>
void append(std::vector<uint8_t>& bytes, const Value& value) {
  // Copies the object's bytes as they lie in memory, in the host's byte order and with padding, so
  // it suits plain structures without pointers only.
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// The entries of a counted block (media or thresholds), read one by one up
// to its count and never past it; false for a null block or a count out of
// 1 to max.
template <typename Block, typename Entry>
bool readCounted(const Block* block, size_t max, std::vector<Entry>& entries) {
  // The count is read first and bounds what follows, because the caller may have allocated fewer
  // entries than the declared array has. Two media entries, for instance, read 80 bytes from the
  // start of the array and no more. The entries are copied, so later steps no longer depend on the
  // caller's block.
  if (block == nullptr) return false;
  const auto* base = reinterpret_cast<const uint8_t*>(block);
  uint32_t count = 0;
  std::memcpy(&count, base, sizeof count);
  if (count < 1 || count > max) return false;
  entries.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(&entries[i], base + offsetof(Block, entries) + i * sizeof(Entry), sizeof(Entry));
  return true;
}

// The search for a NUL must come first: without one, the assignment and inet_pton would read past
// the field. The text is set even when the address then proves invalid.
bool addressText(const char (&field)[IPM_ADDRESS_SIZE], std::string& text) {
  if (std::memchr(field, '\0', sizeof field) == nullptr) return false;
  in_addr parsed{};
  text = field;
  return inet_pton(AF_INET, field, &parsed) == 1;
}

// Decides which part of an entry is read, data.coder for these two types and data.port for the
// others. Every reader of told.media has to make this distinction.
bool isCoderEntry(uint32_t type) { return type == MEDIATYPE_REMOTE_CODER_INFO || type == MEDIATYPE_LOCAL_CODER_INFO; }

// Later code relies on these checks: a port up to 65535 is narrowed to 16 bits for the stream, and
// the address is used as a C string. A payload type has 7 bits in an RTP header, hence the limit
// of 127.
bool validEntry(const IPM_MEDIA& entry) {
  if (entry.mediaType > MEDIATYPE_LOCAL_CODER_INFO) return false;
  if (!isCoderEntry(entry.mediaType)) {
    std::string address;
    return entry.data.port.port <= 65535 && addressText(entry.data.port.address, address);
  }
  const IPM_CODER_INFO& coder = entry.data.coder;
  const bool known = coder.coderType == CODER_TYPE_G711ALAW64K || coder.coderType == CODER_TYPE_G711ULAW64K ||
                     coder.coderType == CODER_TYPE_G7231_5_3K || coder.coderType == CODER_TYPE_G729ANNEXA;
  return known && (coder.frameMs == 10 || coder.frameMs == 20 || coder.frameMs == 30) &&
         coder.framesPerPacket >= 1 && coder.framesPerPacket <= 4 && coder.vad <= 1 && coder.payloadType <= 127 &&
         coder.redundancyPayloadType <= 127;
}

// "<type>:<address>:<port>" or "<type>:<coder>/<frame ms>x<frames>/<payload type>", comma-separated.
std::string mediaText(const std::vector<IPM_MEDIA>& entries) {
  // Expects entries that passed validEntry(), since the address is read up to its NUL. A coder
  // entry with 20 ms frames, two per packet and payload type 8 ends in "/20x2/8".
  std::string text;
  for (const IPM_MEDIA& entry : entries) {
    if (!text.empty()) text += ",";
    text += std::to_string(entry.mediaType) + ":";
    if (isCoderEntry(entry.mediaType)) {
      const IPM_CODER_INFO& c = entry.data.coder;
      text += std::to_string(c.coderType) + "/" + std::to_string(c.frameMs) + "x" + std::to_string(c.framesPerPacket) +
              "/" + std::to_string(c.payloadType);
    } else {
      text += std::string(entry.data.port.address) + ":" + std::to_string(entry.data.port.port);
    }
  }
  return text;
}

bool validDirection(int direction) {
  return direction == DATA_IP_DIR_RX || direction == DATA_IP_DIR_TX || direction == DATA_IP_DIR_RXTX ||
         direction == DATA_IP_DIR_NONE;
}

// Relies on the numeric order of the constants: everything from the first to the last of the range
// counts, and the network failure type is tested on its own.
bool isQosType(uint32_t type) { return (type >= QOSTYPE_DTMFDISCARDED && type <= QOSTYPE_RTPTIMEOUT) || type == QOSTYPE_NETWORKFAILURE; }

// SetParm() appends each accepted value instead of replacing the old one, so the search runs from
// the end to find the one in force. An empty result means the parameter was never set.
std::optional<uint32_t> lastParameter(const IpmState& told, uint32_t id) {
  for (auto it = told.parameters.rbegin(); it != told.parameters.rend(); ++it)
    if (it->first == id) return it->second;
  return std::nullopt;
}

// With two entries of one type the first counts and the other has no effect on the stream. The
// pointer leads into told.media and is void once a new request replaces that list.
const IPM_MEDIA* entryOf(const IpmState& told, uint32_t type) {
  for (const IPM_MEDIA& entry : told.media)
    if (entry.mediaType == type) return &entry;
  return nullptr;
}

// The stream takes the duration of a packet, not of a frame: 20 ms frames, two per packet, give
// 40. Without an entry the default coder is returned.
qsim::rtp::Coder coderOf(const IPM_MEDIA* entry) {
  if (entry == nullptr) return {};
  return qsim::rtp::Coder{static_cast<int>(entry->data.coder.payloadType),
                          entry->data.coder.frameMs * entry->data.coder.framesPerPacket};
}

// The stream follows what the channel was told: media, direction, RFC 2833
// parameters and the RTP time-out alarm when its event is enabled.
void configureStream(const Device& device, Channel& channel, long handle) {
  // Without a stream nothing is lost: thresholds, events and parameters stay in the channel's
  // state, and the next start that opens a stream applies them all here. The settings are rebuilt
  // in full each time, so any request that changes the state only needs to call this again.
  if (!channel.stream) return;
  const IpmState& told = channel.told;
  qsim::rtp::StreamSettings settings;
  settings.receive = told.direction == DATA_IP_DIR_RX || told.direction == DATA_IP_DIR_RXTX;
  settings.transmit = told.direction == DATA_IP_DIR_TX || told.direction == DATA_IP_DIR_RXTX;
  // Each direction has its own coder: what arrives follows the local entry, what is sent follows
  // the remote one.
  settings.rxCoder = coderOf(entryOf(told, MEDIATYPE_LOCAL_CODER_INFO));
  settings.txCoder = coderOf(entryOf(told, MEDIATYPE_REMOTE_CODER_INFO));
  if (const IPM_MEDIA* remote = entryOf(told, MEDIATYPE_REMOTE_RTP_INFO); remote != nullptr)
    settings.remote = {remote->data.port.address, static_cast<uint16_t>(remote->data.port.port)};
  // An unset parameter compares unequal, so events stay off until a request sets the mode to 3.
  // The payload types are -1 while unset.
  settings.events = lastParameter(told, IPM_PARM_DTMF_MODE) == 3u;
  settings.txEventPayloadType = static_cast<int>(lastParameter(told, IPM_PARM_TX_2833_PAYLOAD).value_or(-1));
  settings.rxEventPayloadType = static_cast<int>(lastParameter(told, IPM_PARM_RX_2833_PAYLOAD).value_or(-1));
  settings.slot = static_cast<uint32_t>(device.xmitSlot);
  settings.busDevice = device.busDevice;
  // The alarm needs both a threshold and the enabled event, in whichever order they were
  // requested. If several thresholds name the time-out, the last one wins, as each overwrites the
  // interval.
  const auto enabled = std::find(told.enabledEvents.begin(), told.enabledEvents.end(), QOSTYPE_RTPTIMEOUT);
  for (const IPM_QOS_THRESHOLD& threshold : told.thresholds)
    if (threshold.qosType == QOSTYPE_RTPTIMEOUT && enabled != told.enabledEvents.end())
      settings.rtpTimeoutMs = threshold.intervalMs;
  // The callback captures the handle by value and nothing of the channel, as the stream may call
  // it long after this function returned. The event's data carries state 1 when the alarm is
  // raised and 0 when it clears.
  channel.stream->configure(settings, [handle](bool on) {
    Event alarm{.device = handle, .type = IPMEV_QOS_ALARM};
    const IPM_QOS_ALARM_DATA data{QOSTYPE_RTPTIMEOUT, on ? 1u : 0u};
    const auto* raw = reinterpret_cast<const uint8_t*>(&data);
    alarm.data.assign(raw, raw + sizeof data);
    EventHub::instance().post(std::move(alarm));
  });
}

// What the channel hears on the bus goes to its stream, if any.
void routeListen(Device& device, const Channel& channel) {
  // The bus is given the channel's current stream, so this must run again whenever the stream is
  // opened or retired. A channel may listen before its media starts: the slot is kept in the
  // device and connected to the stream by the start.
  if (device.listening)
    Simulation::instance().bus().listen(device.busDevice, static_cast<uint32_t>(*device.listening), channel.stream);
}

// The stream is retired before the routing, so the bus gets a null stream in place of the old one.
// The listened slot and the media entries stay, and a later start hears the same slot again.
void stopMedia(Device& device, Channel& channel) {
  channel.told.mediaRunning = false;
  channel.told.direction = -1;
  retire(channel);
  routeListen(device, channel);
}

// The slot is held twice, in the device for the routing and in the told state for what was
// requested; both must be cleared together.
void unlisten(Device& device, Channel& channel) {
  if (device.listening) Simulation::instance().bus().unlisten(device.busDevice);
  device.listening.reset();
  channel.told.listening.reset();
}

// One asynchronous request: the device, the mode, the request's own checks,
// then the fault table; the completion goes out once the board is let go.
int request(const char* function, int id, unsigned short mode, const Check& check) {
  // Declared first and so destroyed last, after the lock below has been let go; the streams
  // retired by this request are closed then.
  const RetiredStreamsCloser closer;
  RequestScope scope;
  std::optional<Event> completed;
  int result = 0;
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    Fields fields;
    long error = 0;
    Device* device = deviceOfHandle(board, id, {TYPE_R4_IPM_CHANNEL}, error);
    if (device == nullptr) {
      error = EIPM_SIM_BADDEV;
      fields.emplace_back("handle", std::to_string(id));
    } else {
      fields.emplace_back("device", device->name);
      // From here a check may read the channel and fill the completion, but changes belong in
      // apply: the request can still be refused by the fault table.
      Channel& channel = channels()[device->name];
      Completion completion;
      // A mode other than EV_ASYNC is refused before the request's own arguments are looked at.
      error = mode != EV_ASYNC ? EIPM_SIM_BADMODE : check(id, *device, channel, fields, completion);
      if (error == 0) {
        // Asked only for requests that passed their checks. A fault without an event refuses the
        // call with -1; one with an event replaces the whole completion, so apply is dropped and
        // the channel stays unchanged while the call returns 0.
        if (const std::optional<Fault> fault = board.fault(function, device->name); fault) {
          if (fault->failEvent == 0) error = fault->error;
          else completion = Completion{.type = fault->failEvent, .error = fault->error};
        }
      }
      if (error == 0) {
        scope.on(id, device->name);
        // A failing completion sets the handle's error but leaves the result at 0, since the
        // request itself was accepted. The detail is added after failDevice(), which is the call
        // that sets the error.
        if (completion.error != 0) {
          board.failDevice(id, completion.error);
          if (!completion.detail.empty()) board.handle(id)->lastMessage += ": " + completion.detail;
        } else if (completion.apply) {
          completion.apply(*device, channel);
        }
        fields.emplace_back("event", constantName(completion.type, "IPMEV_"));
        // A deferred completion is left to apply only when it succeeds. A failed one never ran
        // apply, so its event has to be posted from here.
        if (!completion.deferred || completion.error != 0)
          completed = Event{.device = id, .type = completion.type, .data = std::move(completion.data)};
      }
    }
    fields.emplace_back("result", error == 0 ? "0" : constantName(error, "E"));
    record(function, std::move(fields));
    if (error != 0) result = board.failDevice(id, error);
  }
  // Posted after the block above has released the board's mutex, so whoever handles the event can
  // take it.
  if (completed) EventHub::instance().post(std::move(*completed));
  return result;
}

// ipm_StartMedia and ipm_ModifyMedia: a valid block and direction; a start
// needs the media stopped, a modification running.
int mediaRequest(const char* function, int id, const IPM_MEDIA_INFO* media, int direction, unsigned short mode,
                 bool start) {
  // The lambda captures the arguments by reference, which holds because request() calls it before
  // returning. What apply needs later is captured by value.
  return request(function, id, mode, [&](long handle, Device& device, Channel& channel, Fields& fields, Completion& done) -> long {
    std::vector<IPM_MEDIA> entries;
    if (!readCounted(media, IPM_MAX_MEDIA_ENTRIES, entries) || !validDirection(direction) ||
        !std::all_of(entries.begin(), entries.end(), validEntry))
      return EIPM_SIM_BADPARM;
    fields.emplace_back("direction", std::to_string(direction));
    fields.emplace_back("media", mediaText(entries));
    // The state decides between the two calls: a second start gets EIPM_SIM_BUSY, and a
    // modification of stopped media EIPM_SIM_NOTSTARTED. Both are refused at once, without an
    // event.
    if (start && channel.told.mediaRunning) return EIPM_SIM_BUSY;
    if (!start && !channel.told.mediaRunning) return EIPM_SIM_NOTSTARTED;
    done.type = start ? IPMEV_STARTMEDIA : IPMEV_MODIFYMEDIA;
    // The channel's own address and port, never another's: a port taken
    // fails the request rather than share its traffic.
    const bool streams = direction != DATA_IP_DIR_NONE;
    // Opened during the check, so that a failure can still become the request's completion. A
    // modification keeps the running stream; one that leaves DATA_IP_DIR_NONE finds none and opens
    // it here.
    std::shared_ptr<RtpStream> opened;
    if (streams && !channel.stream) {
      std::string reason;
      opened = RtpStream::open(Simulation::instance().clock(), Simulation::instance().bus(),
                               {device.address, static_cast<uint16_t>(device.rtpPort)}, reason);
      if (!opened) {
        // Returning 0 accepts the request: the caller sees success from the call and learns of the
        // failed port from IPMEV_ERROR, with the reason in the error text.
        done = Completion{.type = IPMEV_ERROR, .error = EIPM_SIM_NOPORT, .detail = reason};
        return 0;
      }
    }
    // The new entries replace the old list and are not merged with it, so a modification that
    // omits the remote address or a coder loses it. The state and the stream must be set before
    // configureStream() and routeListen(), which read both.
    done.apply = [entries, direction, handle, opened, streams](Device& dev, Channel& ch) {
      ch.told.mediaRunning = true;
      ch.told.direction = direction;
      ch.told.media = entries;
      ch.owner = handle;
      if (opened) ch.stream = opened;
      if (!streams) retire(ch);
      configureStream(dev, ch, handle);
      routeListen(dev, ch);
    };
    return 0;
  });
}

}  // namespace ipm

// Only retires the streams, as it belongs under the board's mutex. The caller has to follow with
// closeRetiredIpMedia() once the mutex is let go.
void clearIpMedia() {
  for (auto& [name, channel] : ipm::channels()) ipm::retire(channel);
  ipm::channels().clear();
}

void closeRetiredIpMedia() { ipm::closeRetiredStreams(); }

// The text starts with a space so that it can be appended to a line about the device; other device
// types and unknown names give an empty text.
std::string ipMediaDescription(const std::string& name) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* device = board.device(name);
  if (device == nullptr || device->type != TYPE_R4_IPM_CHANNEL) return "";
  const IpmState& told = ipm::channels()[name].told;
  std::string remote = "-", coder = "-";
  for (const IPM_MEDIA& entry : told.media) {
    if (entry.mediaType == MEDIATYPE_REMOTE_RTP_INFO)
      remote = std::string(entry.data.port.address) + ":" + std::to_string(entry.data.port.port);
    // The remote coder is preferred: a local one fills in only while nothing was found, and a
    // remote one overwrites it, whichever comes first in the list.
    if (ipm::isCoderEntry(entry.mediaType) && (coder == "-" || entry.mediaType == MEDIATYPE_REMOTE_CODER_INFO))
      coder = std::to_string(entry.data.coder.coderType) + "/" + std::to_string(entry.data.coder.payloadType);
  }
  return " rtp=" + device->address + ":" + std::to_string(device->rtpPort) +
         " media=" + (told.mediaRunning ? "running" : "stopped") +
         " direction=" + (told.direction < 0 ? "-" : std::to_string(told.direction)) + " remote=" + remote +
         " coder=" + coder;
}

namespace ipm {

// Returns a copy taken under the lock, joining what the requests set with the device's own
// address, port and slots. The packet counters come from the live stream, so they read as their
// defaults again once media has stopped.
std::optional<IpmState> stateOf(const std::string& name) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* device = board.device(name);
  if (device == nullptr || device->type != TYPE_R4_IPM_CHANNEL) return std::nullopt;
  IpmState told = channels()[name].told;
  told.address = device->address;
  told.rtpPort = static_cast<unsigned>(device->rtpPort);
  told.xmitSlot = device->xmitSlot;
  told.listening = device->listening;
  if (const std::shared_ptr<RtpStream>& stream = channels()[name].stream; stream) {
    const qsim::rtp::StreamCounters counters = stream->counters();
    told.rtpReceived = counters.received;
    told.rtpDropped = counters.dropped;
    told.rtpSent = counters.sent;
    told.eventPackets = counters.eventPackets;
  }
  return told;
}

bool injectAlarm(const std::string& name, uint32_t type, uint32_t state, std::string& error) {
  Event alarm;
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    const Device* device = board.device(name);
    if (device == nullptr || device->type != TYPE_R4_IPM_CHANNEL) {
      error = "no IP media device " + name;
      return false;
    }
    const Channel& channel = channels()[name];
    // The alarm goes to the owner, like one raised by the stream. If no handle owns the channel,
    // the oldest open handle gets it.
    const long handle = channel.owner != 0 ? channel.owner : board.oldestHandle(name);
    if (handle == 0) {
      error = name + " is not open";
      return false;
    }
    const std::vector<int>& enabled = channel.told.enabledEvents;
    // An alarm that the application did not enable is an error here, not silently dropped, so a
    // script notices the missing ipm_EnableEvents.
    if (std::find(enabled.begin(), enabled.end(), static_cast<int>(type)) == enabled.end()) {
      error = "QoS alarm type " + std::to_string(type) + " is not enabled on " + name;
      return false;
    }
    alarm = Event{.device = handle, .type = IPMEV_QOS_ALARM};
    append(alarm.data, IPM_QOS_ALARM_DATA{type, state});
    record("injectQosAlarm", {{"device", name}, {"type", std::to_string(type)}, {"state", std::to_string(state)}});
  }
  EventHub::instance().post(std::move(alarm));
  return true;
}

// Base 0 takes decimal, "0x10" as 16 and "010" as 8. The whole text must be used: "5x" stops after
// one of two characters and is refused. A conversion that throws is turned into the same usage
// message by setting used to 0.
uint32_t commandNumber(const qsim::Request& request, const std::string& key) {
  const std::optional<std::string> text = request.option(key);
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = text ? std::stoul(*text, &used, 0) : 0;
  } catch (const std::exception&) {
    used = 0;
  }
  if (!text || used == 0 || used != text->size() || value > UINT32_MAX)
    throw std::invalid_argument("dlg qos takes a device, type=<n> and state=<n>");
  return static_cast<uint32_t>(value);
}

// The lambda runs while static objects are initialized, which registers the command without any
// call from elsewhere. The constant exists only to carry that initializer.
[[maybe_unused]] const bool kIpMediaCommandsAdded = [] {
  qsim::Simulation::addLayerCommands([](qsim::Commands& commands) {
    commands.add("dlg qos", {"type", "state"}, 1, [](const qsim::Request& request) {
      if (request.args.empty()) throw std::invalid_argument("dlg qos takes a device, type=<n> and state=<n>");
      const uint32_t type = commandNumber(request, "type"), state = commandNumber(request, "state");
      std::string error;
      // A refusal is thrown, so the text from injectAlarm() reaches whoever sent the command.
      if (!injectAlarm(request.args[0], type, state, error)) throw std::invalid_argument(error);
      return qsim::Reply::success("name=" + request.args[0] + " type=" + std::to_string(type) +
                                  " state=" + std::to_string(state));
    });
  });
  return true;
}();


int Open(const char* name, const void* openInfo, unsigned short mode) {
  Board& board = Board::instance();
  // Served before the board's lock is taken: the script's commands take it.
  const std::string served = qsim::Simulation::instance().serveFor("ipm_Open");
  std::lock_guard<std::mutex> guard(board.mutex());
  const std::string text = name == nullptr ? "" : name;
  // A null name is looked up as an empty one. The tests below run in order and the first that
  // applies decides the error, so the fault table is asked only when device and arguments are
  // valid.
  const Device* device = board.device(text);
  long error = 0;
  if (!served.empty()) error = EIPM_SIM_CONTROL;
  else if (device == nullptr || device->type != TYPE_R4_IPM_CHANNEL) error = EIPM_SIM_BADDEV;
  else if (openInfo != nullptr || mode != EV_SYNC) error = openInfo != nullptr ? EIPM_SIM_BADPARM : EIPM_SIM_BADMODE;
  else if (const std::optional<qsim::dlg::Fault> fault = board.fault("ipm_Open", text); fault) error = fault->error;
  if (error != 0) {
    // No handle exists yet, so the error is set on SRL_DEVICE, where a caller with a result of -1
    // has to look for it.
    board.failDevice(SRL_DEVICE, error);
    if (!served.empty()) board.handle(SRL_DEVICE)->lastMessage += ": " + served;
    record("ipm_Open", {{"device", text}, {"result", constantName(error, "E")}});
    return -1;
  }
  // Each accepted open gets a handle of its own, even for a device already open; the handles then
  // share one channel record.
  const long id = board.open(Handle{.kind = HandleKind::Device, .device = text});
  record("ipm_Open", {{"device", text}, {"handle", std::to_string(id)}});
  return static_cast<int>(id);
}

int Close(int id, const void* closeInfo) {
  // Must stay ahead of the guard: destruction runs in reverse, so the mutex is released before the
  // stream retired by stopMedia() is closed.
  const RetiredStreamsCloser closer;
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  Device* device = deviceOfHandle(board, id, {TYPE_R4_IPM_CHANNEL}, error);
  if (device == nullptr || closeInfo != nullptr) {
    record("ipm_Close", {{"handle", std::to_string(id)}, {"result", "-1"}});
    return board.failDevice(id, device == nullptr ? EIPM_SIM_BADDEV : EIPM_SIM_BADPARM);
  }
  // A fault leaves the handle open and the media running; the caller can try again.
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("ipm_Close", device->name); fault) {
    record("ipm_Close", {{"device", device->name}, {"result", constantName(fault->error, "E")}});
    return board.failDevice(id, fault->error);
  }
  // What this handle started ends with it.
  Channel& channel = channels()[device->name];
  // Closing a handle that is not the owner leaves media and listening as they are. The owner is
  // reset so that no later alarm is sent to a closed handle.
  if (channel.owner == id) {
    stopMedia(*device, channel);
    unlisten(*device, channel);
    channel.owner = 0;
  }
  record("ipm_Close", {{"device", device->name}, {"handle", std::to_string(id)}});
  board.close(id);
  return 0;
}

// The answer is complete before the event goes out, so no apply is needed. Its data has the layout
// of the request's block, a count followed by that many entries, and only the two local address
// types may be asked for.
int GetLocalMediaInfo(int id, const IPM_MEDIA_INFO* block, unsigned short mode) {
  return request("ipm_GetLocalMediaInfo", id, mode,
                   [&](long, Device& device, Channel&, Fields& fields, Completion& done) -> long {
    std::vector<IPM_MEDIA> asked;
    if (!readCounted(block, IPM_MAX_MEDIA_ENTRIES, asked)) return EIPM_SIM_BADPARM;
    std::string types;
    append(done.data, static_cast<uint32_t>(asked.size()));
    for (const IPM_MEDIA& entry : asked) {
      if (entry.mediaType != MEDIATYPE_LOCAL_RTP_INFO && entry.mediaType != MEDIATYPE_LOCAL_RTCP_INFO)
        return EIPM_SIM_BADPARM;
      IPM_MEDIA answer{};
      answer.mediaType = entry.mediaType;
      // The comparison adds 1 for RTCP: an RTP port of 30000 gives 30001.
      answer.data.port.port = static_cast<uint32_t>(device.rtpPort + (entry.mediaType == MEDIATYPE_LOCAL_RTCP_INFO));
      // Copies one byte less than the field holds; the zero-initialized answer supplies the NUL.
      std::strncpy(answer.data.port.address, device.address.c_str(), sizeof answer.data.port.address - 1);
      append(done.data, answer);
      types += (types.empty() ? "" : ",") + std::to_string(entry.mediaType);
    }
    fields.emplace_back("types", types);
    done.type = IPMEV_GET_LOCAL_MEDIA_INFO;
    return 0;
  });
}

// The slot comes back in the event's data, as a count of 1 and the slot number. The slots argument
// must therefore be null.
int GetXmitSlot(int id, const SC_TSINFO* slots, unsigned short mode) {
  return request("ipm_GetXmitSlot", id, mode, [&](long, Device& device, Channel&, Fields& fields, Completion& done) -> long {
    if (slots != nullptr) return EIPM_SIM_BADPARM;
    append(done.data, IPM_XMITTS_INFO{1, {static_cast<int32_t>(device.xmitSlot)}});
    fields.emplace_back("slot", std::to_string(device.xmitSlot));
    done.type = IPMEV_GET_XMITTS_INFO;
    return 0;
  });
}

// All entries are checked before any takes effect. The accepted list replaces the earlier one, so
// a threshold left out is gone. The stream is configured again with the owner's handle, which need
// not be the handle that made this request.
int SetQoSThreshold(int id, const IPM_QOS_THRESHOLD_INFO* thresholds, unsigned short mode) {
  return request("ipm_SetQoSThreshold", id, mode, [&](long, Device&, Channel&, Fields& fields, Completion& done) -> long {
    std::vector<IPM_QOS_THRESHOLD> entries;
    if (!readCounted(thresholds, IPM_MAX_QOS_ENTRIES, entries)) return EIPM_SIM_BADPARM;
    for (size_t i = 0; i < entries.size(); ++i) {
      const IPM_QOS_THRESHOLD& t = entries[i];
      if (!isQosType(t.qosType)) return EIPM_SIM_BADPARM;
      fields.emplace_back("threshold" + std::to_string(i + 1),
                          std::to_string(t.qosType) + "/" + std::to_string(t.intervalMs) + "/" +
                              std::to_string(t.debounceOnMs) + "/" + std::to_string(t.debounceOffMs) + "/" +
                              std::to_string(t.faultThreshold) + "/" + std::to_string(t.percentSuccessThreshold) +
                              "/" + std::to_string(t.percentFailThreshold));
    }
    done.type = IPMEV_SET_QOS_THRESHOLD_INFO;
    done.apply = [entries](Device& device, Channel& channel) {
      channel.told.thresholds = entries;
      configureStream(device, channel, channel.owner);
    };
    return 0;
  });
}

// The count is checked before the array is copied, as it alone bounds the read. New types are
// added to those enabled earlier, each once: asking for a type twice does not list it twice.
int EnableEvents(int id, const int* events, unsigned int count, unsigned short mode) {
  return request("ipm_EnableEvents", id, mode, [&](long, Device&, Channel&, Fields& fields, Completion& done) -> long {
    constexpr unsigned kMaxEvents = 16;
    if (events == nullptr || count < 1 || count > kMaxEvents) return EIPM_SIM_BADPARM;
    const std::vector<int> asked(events, events + count);
    std::string text;
    for (int event : asked) {
      if (event < 0 || !isQosType(static_cast<uint32_t>(event))) return EIPM_SIM_BADPARM;
      text += (text.empty() ? "" : ",") + std::to_string(event);
    }
    fields.emplace_back("events", text);
    done.type = IPMEV_EVENT_ENABLED;
    done.apply = [asked](Device& device, Channel& channel) {
      std::vector<int>& enabled = channel.told.enabledEvents;
      for (int event : asked)
        if (std::find(enabled.begin(), enabled.end(), event) == enabled.end()) enabled.push_back(event);
      configureStream(device, channel, channel.owner);
    };
    return 0;
  });
}

// An unknown parameter is refused with -1, while a payload type outside 96 to 127, the dynamic RTP
// range, is accepted and then fails by IPMEV_ERROR. The value pointer must lead to at least four
// bytes, whichever parameter is set.
int SetParm(int id, const IPM_PARM_INFO* parm, unsigned short mode) {
  return request("ipm_SetParm", id, mode, [&](long, Device&, Channel&, Fields& fields, Completion& done) -> long {
    if (parm == nullptr || parm->value == nullptr) return EIPM_SIM_BADPARM;
    const uint32_t parmId = parm->parmId;
    if (parmId != IPM_PARM_EC_TAIL && parmId != IPM_PARM_DTMF_MODE && parmId != IPM_PARM_EC_ACTIVE &&
        parmId != IPM_PARM_TX_2833_PAYLOAD && parmId != IPM_PARM_RX_2833_PAYLOAD && parmId != IPM_PARM_EC_NLP)
      return EIPM_SIM_BADPARM;
    // The caller's value may go as soon as the call returns.
    uint32_t value = 0;
    std::memcpy(&value, parm->value, sizeof value);
    fields.emplace_back("parm", hex(parmId));
    fields.emplace_back("value", std::to_string(value));
    const bool payload = parmId == IPM_PARM_TX_2833_PAYLOAD || parmId == IPM_PARM_RX_2833_PAYLOAD;
    if (payload && (value < 96 || value > 127)) {
      done = Completion{.type = IPMEV_ERROR, .error = EIPM_SIM_BADPARM};
      return 0;
    }
    done.type = IPMEV_SET_PARM;
    done.apply = [parmId, value](Device& device, Channel& channel) {
      channel.told.parameters.emplace_back(parmId, value);
      configureStream(device, channel, channel.owner);
    };
    return 0;
  });
}

int StartMedia(int id, const IPM_MEDIA_INFO* media, int direction, unsigned short mode) {
  return mediaRequest("ipm_StartMedia", id, media, direction, mode, true);
}

int ModifyMedia(int id, const IPM_MEDIA_INFO* media, int direction, unsigned short mode) {
  return mediaRequest("ipm_ModifyMedia", id, media, direction, mode, false);
}

// Does not require running media: stopping a stopped channel also completes with IPMEV_STOPPED.
// The owner stays, so closing its handle still ends a listen.
int Stop(int id, int operation, unsigned short mode) {
  return request("ipm_Stop", id, mode, [&](long, Device&, Channel&, Fields& fields, Completion& done) -> long {
    if (operation != STOP_MEDIA) return EIPM_SIM_BADPARM;
    fields.emplace_back("operation", "STOP_MEDIA");
    done.type = IPMEV_STOPPED;
    done.apply = [](Device& device, Channel& channel) { stopMedia(device, channel); };
    return 0;
  });
}

// Exactly one slot is taken, from 0 to kSlotCount - 1. In apply the device's slot is set before
// routeListen(), which reads it from there; a slot listened to earlier is simply overwritten.
int Listen(int id, const SC_TSINFO* slots, unsigned short mode) {
  return request("ipm_Listen", id, mode, [&](long handle, Device&, Channel&, Fields& fields, Completion& done) -> long {
    if (slots == nullptr || slots->sc_numts != 1 || slots->sc_tsarrayp == nullptr || slots->sc_tsarrayp[0] < 0 ||
        slots->sc_tsarrayp[0] >= static_cast<long>(qsim::kSlotCount))
      return EIPM_SIM_BADPARM;
    const long slot = slots->sc_tsarrayp[0];
    fields.emplace_back("slot", std::to_string(slot));
    done.type = IPMEV_LISTEN;
    done.apply = [slot, handle](Device& device, Channel& channel) {
      device.listening = slot;
      routeListen(device, channel);
      channel.told.listening = slot;
      channel.owner = handle;
    };
    return 0;
  });
}

// Completes even when the channel was not listening, as unlisten() then only clears empty fields.
int UnListen(int id, unsigned short mode) {
  return request("ipm_UnListen", id, mode, [&](long, Device&, Channel&, Fields&, Completion& done) -> long {
    done.type = IPMEV_UNLISTEN;
    done.apply = [](Device& device, Channel& channel) { unlisten(device, channel); };
    return 0;
  });
}

int SendRfc2833Signal(int id, const IPM_RFC2833_SIGNAL* signal, unsigned short mode) {
  return request("ipm_SendRFC2833SignalIDToIP", id, mode,
                 [&](long handle, Device&, Channel&, Fields& fields, Completion& done) -> long {
    // The signal number is later narrowed to 8 bits, hence the limit of 255. State 1 starts the
    // event and 0 ends it, as sendEvent() gets the comparison with 1.
    if (signal == nullptr || signal->signalId > 255 || signal->state > 1) return EIPM_SIM_BADPARM;
    const IPM_RFC2833_SIGNAL sent = *signal;
    fields.emplace_back("signal", std::to_string(sent.signalId));
    fields.emplace_back("state", std::to_string(sent.state));
    done.type = IPMEV_SEND_SIGNAL_TO_IP;
    // Complete once the stream sent the event's packets (at once without one).
    done.deferred = true;
    done.apply = [sent, handle](Device&, Channel& channel) {
      channel.told.signals.push_back(sent);
      // Holds the handle by value because the stream may call it after the request has returned.
      // It posts the success event itself, which is why request() must not post one too.
      const auto complete = [handle] { EventHub::instance().post(Event{.device = handle, .type = IPMEV_SEND_SIGNAL_TO_IP}); };
      if (channel.stream) channel.stream->sendEvent(static_cast<uint8_t>(sent.signalId), sent.state == 1, complete);
      else complete();
    };
    return 0;
  });
}

}  // namespace ipm
}  // namespace qsim::dlg::detail

namespace qsim::dlg {

std::optional<IpmState> ipmState(const std::string& device) { return detail::ipm::stateOf(device); }

bool injectQosAlarm(const std::string& device, uint32_t type, uint32_t state, std::string& error) {
  return detail::ipm::injectAlarm(device, type, state, error);
}

}  // namespace qsim::dlg

extern "C" {

// The exported functions have C linkage and only forward. The names used for records and the fault
// table are literals in the functions above, so a rename has to be made in both places.
int ipm_Open(const char* name, const void* openInfo, unsigned short mode) { return qsim::dlg::detail::ipm::Open(name, openInfo, mode); }
int ipm_Close(int id, const void* closeInfo) { return qsim::dlg::detail::ipm::Close(id, closeInfo); }
int ipm_GetLocalMediaInfo(int id, const IPM_MEDIA_INFO* request, unsigned short mode) { return qsim::dlg::detail::ipm::GetLocalMediaInfo(id, request, mode); }
int ipm_GetXmitSlot(int id, const SC_TSINFO* slots, unsigned short mode) { return qsim::dlg::detail::ipm::GetXmitSlot(id, slots, mode); }
int ipm_SetQoSThreshold(int id, const IPM_QOS_THRESHOLD_INFO* thresholds, unsigned short mode) { return qsim::dlg::detail::ipm::SetQoSThreshold(id, thresholds, mode); }
int ipm_EnableEvents(int id, const int* events, unsigned int count, unsigned short mode) { return qsim::dlg::detail::ipm::EnableEvents(id, events, count, mode); }
int ipm_SetParm(int id, const IPM_PARM_INFO* parm, unsigned short mode) { return qsim::dlg::detail::ipm::SetParm(id, parm, mode); }
int ipm_StartMedia(int id, const IPM_MEDIA_INFO* media, int direction, unsigned short mode) { return qsim::dlg::detail::ipm::StartMedia(id, media, direction, mode); }
int ipm_ModifyMedia(int id, const IPM_MEDIA_INFO* media, int direction, unsigned short mode) { return qsim::dlg::detail::ipm::ModifyMedia(id, media, direction, mode); }
int ipm_Stop(int id, int operation, unsigned short mode) { return qsim::dlg::detail::ipm::Stop(id, operation, mode); }
int ipm_Listen(int id, const SC_TSINFO* slots, unsigned short mode) { return qsim::dlg::detail::ipm::Listen(id, slots, mode); }
int ipm_UnListen(int id, unsigned short mode) { return qsim::dlg::detail::ipm::UnListen(id, mode); }
int ipm_SendRFC2833SignalIDToIP(int id, const IPM_RFC2833_SIGNAL* signal, unsigned short mode) { return qsim::dlg::detail::ipm::SendRfc2833Signal(id, signal, mode); }

}  // extern "C"
