// The media side of the device manager: pooled voice devices lent to the
// in-memory media devices and tone detectors, their return, and the board
// events that end their transfers or carry a digit.
#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <cstring>
#include <ios>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "ASCIItoRFC2833eventMap.h"
#include "DialogicDeviceManager.h"

namespace Quorvel {

// Asks the pool for a device of the not CAS list first and falls back to the CAS list only when
// that gives nothing. The order matters to the signalling side: acquireFlexibleSignalingDevice
// serves a CAS line that wants a CAS device from the CAS lists alone.
bool DialogicDeviceManager::acquireMediaDevice(const MediaLists& lists, MediaDeviceHandle& out) {
  if (takeFromPool(lists.notCas, out)) {
    QUORVEL_DEBUG(getLogger(), lists.notCasAcquired);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), lists.tryingCas);
  if (takeFromPool(lists.cas, out)) {
    QUORVEL_DEBUG(getLogger(), lists.casAcquired);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), lists.none);
  return false;
}

bool DialogicDeviceManager::acquireBasicMediaDevice(MediaDeviceHandle& out) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireBasicMediaDevice");
  return acquireMediaDevice({m_flexBasicNotCAS, m_flexBasicCAS, "Basic not CAS media device acquired.",
                             "No basic not CAS media device available. Trying CAS.",
                             "basic CAS media device acquired.", "No basic media device available."},
                            out);
}

bool DialogicDeviceManager::acquireCSPMediaDevice(MediaDeviceHandle& out) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireCSPMediaDevice");
  return acquireMediaDevice({m_flexCSPNotCAS, m_flexCSPCAS, "CSP not CAS media device acquired.",
                             "No CSP w/o CAS device available. Trying CSP w/CAS.", "CSP w/CAS media device available.",
                             "No CSP media device available."},
                            out);
}

// Fills one or two handles according to the media type. Both must come in null, since an acquired
// device would otherwise overwrite one the caller still holds. On success out_hDevice2 is set only
// when two basic devices share a full-duplex job; in the other cases it stays null, so callers
// have to look at it.
bool DialogicDeviceManager::acquireFlexibleDeviceForMedia(int, Dialogic::MediaType mediaType,
                                                          MediaDeviceHandle& out_hDevice1,
                                                          MediaDeviceHandle& out_hDevice2) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireFlexibleDeviceForMedia");
  if (!out_hDevice1.isNull() || !out_hDevice2.isNull()) {
    Assertion::report("out_hDevice1.isNull() && out_hDevice2.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  switch (mediaType) {
    case Dialogic::CSP:
      return acquireCSPMediaDevice(out_hDevice1);
    case Dialogic::HalfDuplex:
      // Basic devices go first, which leaves the CSP devices for full-duplex requests, where a
      // single one is enough.
      return acquireBasicMediaDevice(out_hDevice1) || acquireCSPMediaDevice(out_hDevice1);
    case Dialogic::FullDuplex:
      if (acquireCSPMediaDevice(out_hDevice1)) {
        QUORVEL_DEBUG(getLogger(), "Acquired a CSP voice device to fulfill full-duplex requirement");
        return true;
      }
      // One plays, the other records.
      if (acquireBasicMediaDevice(out_hDevice1)) {
        // Both devices are needed or neither is kept. With no CSP device and one basic device
        // free, the first call takes it and the second finds nothing; the device then goes back
        // and the request fails with the pool as it was before.
        if (acquireBasicMediaDevice(out_hDevice2)) {
          QUORVEL_DEBUG(getLogger(), "Acquired two basic voice devices to fulfill full-duplex requirement");
          return true;
        }
        returnToPool(out_hDevice1);
        // The device is in the pool again and may be lent to someone else, so the caller must not
        // be left with a handle to it.
        out_hDevice1.reset();
      }
      QUORVEL_DEBUG(getLogger(), "Not enough available voice devices to fulfill full-duplex requirement");
      return false;
    default:
      Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
  }
}

// Returns a released device to the pool, at once or, when functions are still running on it, after
// functionEnded has seen them end. True therefore does not mean that the device is available yet.
// The busy flag is the caller's reading of the device state; stop says whether the functions are
// to be stopped here or are left to the holder.
bool DialogicDeviceManager::giveBack(const MediaDeviceHandle& in_hDevice, bool busy, bool stop) {
  const VoiceDeviceHandle voice = asVoiceDeviceHandle(in_hDevice);
  // Running functions are tracked by voice handle, so a device without one has nothing to wait
  // for.
  if (voice.isNull()) return returnToPool(in_hDevice);
  const int handle = static_cast<int>(voice->getHandle());
  // Under the media lock, which the end events take too: an end came before
  // the hold or finds the device held, and the stop is asked before any end
  // can pool the device for its next holder.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // A refusal means that no end is awaited, and the device can be lent again right away. Otherwise
  // the handle is parked with the running functions until functionEnded collects it.
  if (!m_runningFunctions->holdBack(handle, in_hDevice, busy)) return returnToPool(in_hDevice);
  QUORVEL_DEBUG(getLogger(), "Voice device " << in_hDevice->getName()
                                             << " goes back to the available pool when its functions have ended");
  // A held device that is idle, or whose holder stops it, needs no stop from here; the end event
  // will bring it to the pool.
  if (!busy || !stop) return true;
  QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_stopch(" << handle << ", EV_ASYNC)");
  // In asynchronous mode the call only starts the stop. Its completion arrives later as an event,
  // which is what pools the device; -1 means the request itself failed.
  if (dx_stopch(handle, EV_ASYNC) != -1) return true;
  const char* message = ATDV_ERRMSGP(handle);
  QUORVEL_ERROR(getLogger(), "dx_stopch failed on voice device "
                                 << handle << " Lasterror = " << ATDV_LASTERR(handle)
                                 << " Err Msg = " << (message != nullptr ? message : "")
                                 << ": it goes back to the available pool now");
  // Without a successful stop the end might not come, and the device would stay parked. The hold
  // is cancelled and the device pooled now; a null handle means there was nothing left to hand
  // over, which counts as success.
  const MediaDeviceHandle given = m_runningFunctions->abandon(handle);
  return given.isNull() || returnToPool(given);
}

// Books the end of a function on a voice device and pools the device if it was released earlier
// and waited for this. The result tells the caller whether the event still concerns the present
// holder: false means it ends a function of the previous one and is to be dropped.
bool DialogicDeviceManager::functionEnded(const METAEVENT& event) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::functionEnded");
  const int handle = static_cast<int>(event.evtdev);
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  MediaDeviceHandle toPool;
  DialogicRunningFunctions::End end = DialogicRunningFunctions::End::Unknown;
  // An error event goes to failed, which reports no kind of end, so end stays Unknown and the
  // event is passed on with true.
  if (event.evttype == TDX_ERROR)
    toPool = m_runningFunctions->failed(handle);
  else
    end = m_runningFunctions->ended(handle, event.evttype, toPool);
  if (!toPool.isNull()) {
    QUORVEL_DEBUG(getLogger(), "The functions of voice device " << toPool->getName() << " ended after its release");
    // The lock is still held here; m_mutex is recursive, so giveBack and this method can pool a
    // device under it.
    returnToPool(toPool);
  }
  if (end != DialogicRunningFunctions::End::Stale) return true;
  QUORVEL_DEBUG(getLogger(), "Event 0x" << std::hex << event.evttype << std::dec << " of voice device handle " << handle
                                        << " dropped: it ends a function of the device's previous holder");
  return false;
}

// The last step of each return to the pool by way of giveBack, and of the undone full-duplex
// request. Routes are removed before the insertion, because from then on another thread can
// acquire the device and route it anew.
bool DialogicDeviceManager::returnToPool(const MediaDeviceHandle& in_hDevice) {
  // What the manager routed for the device is no business of its next holder.
  const VoiceDeviceHandle voice = asVoiceDeviceHandle(in_hDevice);
  if (!voice.isNull()) unrouteForPool(static_cast<int>(voice->getHandle()));
  if (!m_availableDevicePool.insert(in_hDevice)) {
    QUORVEL_ERROR(getLogger(), "Can't insert dialogic media device " << in_hDevice->getName()
                                                                     << " back in the available pool");
    return false;
  }
  QUORVEL_TRACE(getLogger(), "Available pool after release: " << m_availableDevicePool);
  return true;
}

// Takes a voice device back from the media side. The state is read first, then the table row goes,
// then the routes, and last the device itself. A device that is not idle is not refused: busy is
// handed to giveBack, which stops it and delays its return.
bool DialogicDeviceManager::releaseHandle(VoiceDeviceHandle& in_hDevice) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::releaseHandle(VoiceDeviceHandle)");
  if (in_hDevice.isNull()) {
    Assertion::report("!in_hDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const MediaDeviceHandle in_hBasicDevice(in_hDevice.getObject());
  long lState = 0;
  if (!in_hBasicDevice->getState(lState)) {
    Assertion::report("in_hBasicDevice->getState(lState)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const bool busy = lState != kCsIdle;
  if (busy)
    QUORVEL_INFO(getLogger(), "DialogicDeviceManager::releaseHandle(VoiceDeviceHandle) Voice handle used by media is "
                              "not in CS_IDLE state: current state as reported by ATDX_STATE(): "
                                  << lState << " devname: " << in_hBasicDevice->getName());
  QUORVEL_DEBUG(getLogger(), "The media device is being released by the media.");
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // With the row gone, processMediaEvent finds nothing for this handle and ignores its later
    // events. The erase also guards against a second release: it finds no row and ends here, so
    // the device is not pooled twice.
    if (!m_devAcquiredByMediaTable.erase(static_cast<int>(in_hDevice->getHandle()))) {
      Assertion::report("m_devAcquiredByMediaTable. erase(in_hDevice->getHandle())", getLogger(), QUORVEL_FILE,
                        __LINE__);
      return false;
    }
  }
  {
    // The media lock was let go at the end of the block above, so the two locks are not nested
    // here.
    std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
    // A line's own device stays with the line; what it does may be the
    // channel's signalling, which goes on.
    // Its routes are the channel's own from now on.
    if (m_staticFixedRoutingData.m_channelByVoiceDevice.find(in_hDevice->getHandle().getDeviceName()) !=
        m_staticFixedRoutingData.m_channelByVoiceDevice.end()) {
      DialogicPooledRoutes::Route dropped;
      // Only the manager's record of the route is taken out and discarded; the device is neither
      // unrouted, stopped nor pooled.
      m_pooledRoutes->take(static_cast<int>(in_hDevice->getHandle()), dropped);
      return true;
    }
  }
  // The line stops hearing the device now, not when its function ends.
  unrouteForPool(static_cast<int>(in_hDevice->getHandle()));
  // The pool's copy carries no releaser.
  return giveBack(in_hBasicDevice, busy, true);
}

bool DialogicDeviceManager::releaseHandle(DialogicToneDetectorHandle& in_handle) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::releaseHandle(DialogicToneDetector)");
  if (in_handle.isNull()) {
    Assertion::report("! in_handle.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (in_handle->getVoiceDeviceHandle().isNull()) {
    Assertion::report("! hVoiceDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // A detector that no row holds has nothing to give back here.
  m_devAcquiredByMediaTable.releaseHandle(in_handle);
  return true;
}

// Passes the end of a play or record, or a detected digit, to the in-memory device registered for
// the voice handle. Events that concern nobody return true as handled; false stands for a missing
// device at the end of a transfer, malformed data, an unknown digit or a callback that failed.
bool DialogicDeviceManager::processMediaEvent(const METAEVENT& event) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::processMediaEvent");
  // Held across the calls into the device, so that it cannot leave the
  // table while it is told.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  const auto row = m_devAcquiredByMediaTable.findByVoiceH(static_cast<int>(event.evtdev));
  if (row == nullptr) {
    QUORVEL_DEBUG(getLogger(), "DialogicDeviceManager::processMediaEvent : no media device associated with voice "
                               "handle "
                                   << event.evtdev << ". Ignoring event");
    return true;
  }
  // Taken out of the row before any callback. The lock is recursive, so a callback may release the
  // device on this thread and thereby erase the row, which is not read again after this.
  DialogicInMemoryDevCallback* pDialogicInMemDevice = row->m_hInMemoryDevice.get();
  // The end of a transfer for a device that is no longer there.
  const auto present = [&] {
    if (pDialogicInMemDevice != nullptr) return true;
    Assertion::report("pDialogicInMemDevice != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  };
  const auto told = [&](bool result, const char* error) {
    if (!result) QUORVEL_ERROR(getLogger(), error);
    return result;
  };
  switch (event.evttype) {
    case TDX_PLAY:
      QUORVEL_DEBUG(getLogger(), "Processing TDX_PLAY");
      // The && matters: the argument of told dereferences the device, so it may be evaluated only
      // after present has found it non-null.
      return present() && told(pDialogicInMemDevice->playbackStopped(), "Error processing playback stopped");
    case TDX_RECORD:
      QUORVEL_DEBUG(getLogger(), "Processing TDX_RECORD");
      return present() && told(pDialogicInMemDevice->recordStopped(), "Error processing record stopped");
    case TEC_STREAM:
      QUORVEL_DEBUG(getLogger(), "Processing TEC_STREAM: record stopped");
      return present() && told(pDialogicInMemDevice->recordStopped(), "Error processing record stopped(2)");
    case TDX_CST:
      break;
    default:
      QUORVEL_WARN(getLogger(), "Unexpected event in DialogicDeviceManager: " << event.evttype);
      return true;
  }
  // The copy below reads a whole DX_CST, so missing or shorter data has to be turned away first.
  if (event.evtdatap == nullptr || event.evtlen < static_cast<long>(sizeof(DX_CST))) {
    Assertion::report("in_metaEvent.evtlen >= sizeof(DX_CST)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  DX_CST cst{};
  std::memcpy(&cst, event.evtdatap, sizeof cst);
  // Other call status transitions need no action and count as handled.
  if (cst.cst_event != DE_DIGITS) return true;
  // The digit is the low byte of cst_data: 0x35 gives the character 5, and higher bits are
  // ignored.
  const char digit = static_cast<char>(cst.cst_data & 0xFF);
  QUORVEL_DEBUG(getLogger(), "Processing DE_DIGITS: DTMF = " << digit);
  // Unlike the end of a transfer, a digit may arrive after the in-memory device has gone, so this
  // is not an error.
  if (pDialogicInMemDevice == nullptr) {
    QUORVEL_DEBUG(getLogger(), "Race condition: inMemDevice already released (voice handle = " << event.evtdev << ")");
    return true;
  }
  const ASCIItoRFC2833eventMap& codes = ASCIItoRFC2833eventMap::getInstance();
  const auto code = codes.find(digit);
  if (code == codes.end()) {
    QUORVEL_ERROR(getLogger(), "unable to convert ASCII dtmf " << digit << " to a RFC2833 telephony event");
    return false;
  }
  if (!pDialogicInMemDevice->dtmfDetected(code->second)) {
    QUORVEL_ERROR(getLogger(), "Error processing DTMF digit " << code->second);
    return false;
  }
  return true;
}

}  // namespace Quorvel
