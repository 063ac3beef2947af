// The voice library's settings, play, record and stop, and the echo
// cancellation calls of continuous-speech-processing channels.
#include <cstring>

#include "AnalogSwitch.h"
#include "Board.h"
#include "VoiceEngine.h"
#include "dlgsim/ec.h"

using namespace qsim::dlg::detail;

namespace {

// The cast makes a negative value print as its two's complement bits. With a 64-bit long the
// longest text is 2 + 16 characters and the terminator, 19 in all, which fits the 24.
std::string hex(long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
  return text;
}

// Decides by the same table that dx_getfeaturelist returns, so the ec_ calls accept exactly the
// channels that are reported as CSP.
bool isCsp(const Device& device) { return (featuresOf(device).ft_e2p_brd_cfg & FT_CSP) != 0; }

// Reads an int through the pointer, so the caller must have ruled out null. Sizes from 1 to 65536
// pass; at 0 or 65537 it returns false and leaves the chunk as it was. The lower bound matters
// because a chunk of 0 would keep recordTick's condition true with an empty queue.
bool validChunk(const void* value, size_t& chunk) {
  const int size = *static_cast<const int*>(value);
  if (size < 1 || size > 65536) return false;
  chunk = static_cast<size_t>(size);
  return true;
}

// Starts play, record or the echo-cancelled stream; a mode without
// EV_ASYNC waits for the end.
long startTransfer(std::unique_lock<std::mutex>& lock, int handle, const Device& device, Channel& ch,
                   Transfer::Kind kind, const DX_IOTT* chain, int dataFormat, unsigned short mode) {
  // Every check below comes before the first change to the channel, so a refused call leaves its
  // settings and running functions alone. The lock is held on entry and on return; only the wait
  // at the end gives it up for a time.
  VoiceEngine& engine = VoiceEngine::instance();
  if (kind == Transfer::Kind::EcRecord && !isCsp(device)) return EDX_SIM_NOTCSP;
  // A plain channel runs one function; a CSP channel streams beside a play.
  const bool busy = kind == Transfer::Kind::Play       ? ch.play || ch.record
                    : kind == Transfer::Kind::Record   ? ch.busy()
                                                       : ch.ecRecord || ch.record;
  // A play does not look at ecRecord and an echo-cancelled stream does not look at play, so those
  // two may start in either order. An ordinary record blocks both of them.
  if (busy) return EDX_SIM_BUSY;
  if (dataFormat != DATA_FORMAT_ALAW && dataFormat != DATA_FORMAT_MULAW) return EDX_BADPARM;
  std::optional<IoChain> copied = IoChain::copy(chain);
  // A chain with user I/O needs both routines to be set, though a play only reads and a record
  // only writes.
  if (!copied || (copied->usesUserIo() && (engine.uio.u_read == nullptr || engine.uio.u_write == nullptr)))
    return EDX_BADPARM;
  // The size is copied into the transfer, so a later dx_setparm or ec_setparm affects the next
  // transfer and not the running one.
  const size_t chunk = kind == Transfer::Kind::Play ? ch.txChunk : kind == Transfer::Kind::Record ? ch.rxChunk : ch.ecChunk;
  const bool sync = (mode & EV_ASYNC) == 0;
  // User I/O runs on the clock's thread: it cannot wait there for a function to end.
  if (sync && engine.onClockThread()) return EDX_SIM_BUSY;
  if (kind == Transfer::Kind::Play) {
    ch.settings.playMode = mode;
    ch.settings.playFormat = dataFormat;
  } else {
    // The echo-cancelled stream shares these fields with record, so the later of the two starts
    // overwrites the mode and format.
    ch.settings.recordMode = mode;
    ch.settings.recordFormat = dataFormat;
  }
  // The chain is moved into the transfer here and must not be used afterwards. The returned id is
  // what the wait below recognises the transfer by.
  const uint64_t id = engine.start(ch, device, Transfer{.kind = kind, .handle = handle, .chain = std::move(*copied),
                                                        .dataFormat = dataFormat, .chunk = chunk, .sync = sync});
  record(kind == Transfer::Kind::Play ? "play" : kind == Transfer::Kind::Record ? "record" : "ec_record",
         {{"device", device.name}, {"mode", hex(mode)}, {"format", std::to_string(dataFormat)},
          {"chunk", std::to_string(chunk)}});
  if (!sync) return 0;
  // The name is copied because the wait releases the lock, and the device and channel may change
  // meanwhile. After the wait only the name is used, and the channel is looked up again.
  const std::string name = device.name;
  engine.waitEnded(lock, name, {id});
  const Channel* after = engine.find(name);
  // Only TM_ERROR makes a synchronous call fail. End of data, a full chain and a user stop return
  // 0, and so does a channel that was cleared away during the wait.
  return after != nullptr && after->termMask == TM_ERROR ? EDX_BADPARM : 0;
}

int transferCall(const char* function, int id, const DX_IOTT* chain, const DX_XPB* format, Transfer::Kind kind,
                 unsigned short mode) {
  // Accepts only the VOX file format and takes the encoding from the block; startTransfer then
  // checks that it is A-law or mu-law.
  return onVoiceChannel(function, id, false, [&](std::unique_lock<std::mutex>& lock, Device& device, Channel& ch) -> long {
    if (format == nullptr || format->wFileFormat != FILE_FORMAT_VOX) return EDX_BADPARM;
    return startTransfer(lock, id, device, ch, kind, chain, format->wDataFormat, mode);
  });
}

// Asks the functions to end at the next tick; the ids of those asked.
std::vector<uint64_t> requestStop(Channel& ch, std::initializer_list<Transfer::Kind> kinds) {
  // Only raises a flag; the transfer stays in the channel until playTick or recordTick sees it.
  // Functions that are not running are skipped, so an empty result means there is nothing to wait
  // for.
  std::vector<uint64_t> ids;
  for (Transfer::Kind kind : kinds) {
    if (std::optional<Transfer>& transfer = ch.transfer(kind); transfer) {
      transfer->stopRequested = true;
      ids.push_back(transfer->id);
    }
  }
  return ids;
}

int stopCall(const char* function, int id, std::initializer_list<Transfer::Kind> kinds, unsigned short mode,
             bool cspOnly) {
  return onVoiceChannel(function, id, false, [&](std::unique_lock<std::mutex>& lock, Device& device, Channel& ch) -> long {
    if (cspOnly && !isCsp(device)) return EDX_SIM_NOTCSP;
    if (const std::optional<qsim::dlg::Fault> fault = Board::instance().fault(function, device.name); fault)
      return fault->error;
    // The ids are collected before waiting, so a synchronous stop waits for exactly these
    // transfers and not for one that is started afterwards.
    const std::vector<uint64_t> ids = requestStop(ch, kinds);
    // dx_stopch also ends dialling and call analysis, a make-call's too.
    if (!cspOnly) AnalogSwitch::instance().stop(device.name);
    if (!cspOnly) stopPlacedCall(device.name);
    record(function, {{"device", device.name}, {"stopping", std::to_string(ids.size())}, {"mode", hex(mode)}});
    // With nothing running the call returns at once even without EV_ASYNC. A user I/O routine that
    // stops its own channel does not hang here, because waitEnded returns immediately on the
    // clock's thread.
    if (!ids.empty() && (mode & EV_ASYNC) == 0) VoiceEngine::instance().waitEnded(lock, device.name, ids);
    return 0;
  });
}

// A channel value the ATDX_ calls read; -1 with the error for a bad handle.
template <typename Read>
long readChannel(int id, Read read) {
  // The reader runs under the board's mutex and gets a null Channel when the engine has none for
  // this device, so each reader must cope with null.
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  const Device* device = deviceOfHandle(board, id, {TYPE_R4_VOX_CHANNEL}, error);
  if (device == nullptr) return board.failDevice(id, error);
  return read(*device, VoiceEngine::instance().find(device->name));
}

}  // namespace

extern "C" {

// Keeps the parameters as a list in call order: setting one twice leaves two entries, the later
// one last. Whatever the parameter, the value is read as an int, so the pointer must lead to one.
int dx_setparm(int id, unsigned long parameter, void* value) {
  return onVoiceChannel("dx_setparm", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel& ch) -> long {
    if (value == nullptr) return EDX_BADPARM;
    // validChunk stores the size as a side effect of this condition. It runs only if the parameter
    // matches, so other parameters are not held to the 1 to 65536 range.
    if (parameter == static_cast<unsigned long>(DXCH_TXDATABUFSIZE) && !validChunk(value, ch.txChunk)) return EDX_BADPARM;
    if (parameter == static_cast<unsigned long>(DXCH_RXDATABUFSIZE) && !validChunk(value, ch.rxChunk)) return EDX_BADPARM;
    const int number = *static_cast<const int*>(value);
    ch.settings.parameters.emplace_back(static_cast<long>(parameter), number);
    record("dx_setparm", {{"device", device.name}, {"parameter", hex(static_cast<long>(parameter))},
                          {"value", std::to_string(number)}});
    return 0;
  });
}

int dx_setevtmsk(int id, unsigned int mask) {
  return onVoiceChannel("dx_setevtmsk", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel& ch) -> long {
    // The mask replaces the old one as a whole. Besides choosing the silence events, its DM_DIGITS
    // bit decides whether the engine reports a digit as an event or puts it into the digit buffer.
    ch.settings.eventMask = mask;
    record("dx_setevtmsk", {{"device", device.name}, {"mask", hex(mask)}});
    return 0;
  });
}

int dx_clrdigbuf(int id) {
  return onVoiceChannel("dx_clrdigbuf", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel& ch) -> long {
    // The engine stops adding digits once the buffer holds 31, so clearing it also lets new digits
    // in again.
    ch.settings.digits.clear();
    record("dx_clrdigbuf", {{"device", device.name}});
    return 0;
  });
}

int dx_adjsv(int id, unsigned short table, unsigned short action, short size) {
  return onVoiceChannel("dx_adjsv", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel& ch) -> long {
    if ((table != SV_VOLUMETBL && table != SV_SPEEDTBL) || (action != SV_ABSPOS && action != SV_RELCURPOS))
      return EDX_BADPARM;
    // A reference, so the assignment below changes the chosen setting in place. playTick reads the
    // volume at each tick, so a change is heard during a running play when the bus carries audio.
    int& step = table == SV_VOLUMETBL ? ch.settings.volume : ch.settings.speed;
    // The new step is checked before it is stored. From step 3, a relative +2 gives 5, which is
    // refused and leaves 3; a relative -2 gives 1.
    const int wanted = action == SV_ABSPOS ? size : step + size;
    if (wanted < -4 || wanted > 4) return EDX_BADPARM;
    step = wanted;
    record("dx_adjsv", {{"device", device.name}, {"table", std::to_string(table)}, {"step", std::to_string(step)}});
    return 0;
  });
}

// The routines serve all channels of the engine, not one device, which is why an error goes to
// SRL_DEVICE. The ticks copy them before each I/O step, so new routines take effect with the next
// step.
int dx_setuio(DX_UIO routines) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (routines.u_read == nullptr || routines.u_write == nullptr) return board.failDevice(SRL_DEVICE, EDX_BADPARM);
  VoiceEngine::instance().uio = routines;
  record("dx_setuio", {});
  return 0;
}

int dx_playiottdata(int id, DX_IOTT* chain, DV_TPT*, DX_XPB* format, unsigned short mode) {
  return transferCall("dx_playiottdata", id, chain, format, Transfer::Kind::Play, mode);
}

int dx_play(int id, DX_IOTT* chain, DV_TPT*, unsigned short mode) {
  return onVoiceChannel("dx_play", id, false, [&](std::unique_lock<std::mutex>& lock, Device& device, Channel& ch) -> long {
    // This call has no format block, so the encoding comes from the mode: A-law if PM_ALAW is set,
    // otherwise mu-law.
    const int format = (mode & PM_ALAW) != 0 ? DATA_FORMAT_ALAW : DATA_FORMAT_MULAW;
    return startTransfer(lock, id, device, ch, Transfer::Kind::Play, chain, format, mode);
  });
}

int dx_reciottdata(int id, DX_IOTT* chain, DV_TPT*, DX_XPB* format, unsigned short mode) {
  return transferCall("dx_reciottdata", id, chain, format, Transfer::Kind::Record, mode);
}

int ec_reciottdata(int id, DX_IOTT* chain, DV_TPT*, DX_XPB* format, unsigned short mode) {
  return transferCall("ec_reciottdata", id, chain, format, Transfer::Kind::EcRecord, mode);
}

int dx_stopch(int id, unsigned short mode) {
  return stopCall("dx_stopch", id, {Transfer::Kind::Play, Transfer::Kind::Record, Transfer::Kind::EcRecord}, mode,
                  false);
}

// Each direction maps to a list of transfers: sending is the play, receiving is the echo-cancelled
// stream, full duplex is both. An ordinary record is left alone, and dialling too, since cspOnly
// is true.
int ec_stopch(int id, int type, unsigned short mode) {
  if (type == SENDING) return stopCall("ec_stopch", id, {Transfer::Kind::Play}, mode, true);
  if (type == RECEIVING) return stopCall("ec_stopch", id, {Transfer::Kind::EcRecord}, mode, true);
  if (type == FULLDUPLEX)
    return stopCall("ec_stopch", id, {Transfer::Kind::Play, Transfer::Kind::EcRecord}, mode, true);
  // An unknown type still goes through onVoiceChannel, so the error is handled for the channel as
  // in the other calls.
  return onVoiceChannel("ec_stopch", id, false, [](std::unique_lock<std::mutex>&, Device&, Channel&) -> long { return EDX_BADPARM; });
}

// The counterpart of dx_setparm for CSP channels, with its own chunk size and its own parameter
// list. Changing the size here does not touch the chunks of play and record.
int ec_setparm(int id, unsigned long parameter, void* value) {
  return onVoiceChannel("ec_setparm", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel& ch) -> long {
    if (!isCsp(device)) return EDX_SIM_NOTCSP;
    if (value == nullptr) return EDX_BADPARM;
    if (parameter == static_cast<unsigned long>(ECCH_XFERBUFFERSIZE) && !validChunk(value, ch.ecChunk))
      return EDX_BADPARM;
    const int number = *static_cast<const int*>(value);
    ch.settings.ecParameters.emplace_back(static_cast<long>(parameter), number);
    record("ec_setparm", {{"device", device.name}, {"parameter", hex(static_cast<long>(parameter))},
                          {"value", std::to_string(number)}});
    return 0;
  });
}

long ATDX_STATE(int id) {
  return readChannel(id, [](const Device& device, const Channel* ch) -> long {
    // On a CSP channel a play and a stream can run together; the play is tested first, so CS_PLAY
    // is the answer then. With nothing running the device's own state is returned.
    if (ch != nullptr && ch->play) return CS_PLAY;
    if (ch != nullptr && (ch->record || ch->ecRecord)) return CS_RECD;
    return device.state;
  });
}

long ATDX_TERMMSK(int id) {
  // The mask belongs to the channel, not to a transfer: it is that of the function that ended
  // last. A channel the engine does not know yet gives 0.
  return readChannel(id, [](const Device&, const Channel* ch) { return ch == nullptr ? 0L : ch->termMask; });
}

int dx_gtcallid(int id, unsigned char* buffer) {
  return onVoiceChannel("dx_gtcallid", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel& ch) -> long {
    if (buffer == nullptr) return EDX_BADPARM;
    // An analog line with a call answers what the call's caller ID said.
    const Call* call = device.kind == qsim::dlg::BoardKind::Analog ? liveCall(device.name) : nullptr;
    // Three cases: without a live call the number stored in the channel counts; a call with an
    // empty number gives none; otherwise the call's own number is used. A live call thus hides the
    // channel's stored number even when it brings none itself.
    const std::optional<std::string> number =
        call == nullptr ? ch.callerId : call->callerId.empty() ? std::nullopt : std::optional(call->callerId);
    // The error comes from the same place as the number would have: the channel's error without a
    // call, otherwise the call's error, or EDX_CLIDINFO if the call has none.
    if (!number) return call == nullptr ? ch.callerIdError : call->callerIdError != 0 ? call->callerIdError : EDX_CLIDINFO;
    // The caller's buffer needs up to 32 bytes: at most 31 characters and the terminator. A number
    // of 40 characters is cut to its first 31.
    const size_t count = std::min<size_t>(number->size(), 31);
    std::memcpy(buffer, number->data(), count);
    buffer[count] = '\0';
    record("dx_gtcallid", {{"device", device.name}});
    return 0;
  });
}

}  // extern "C"
