/*
 * Ends a failed transfer on an analog line. If the first call is still on hold, one more flash is
 * dialled to bring it back, and the failure is reported afterwards. The dial is synchronous, so
 * both happen within this one entry action and no further state or event is needed.
 */
#include "AnalogProgrammableTransferFailureFinalSubState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

void AnalogProgrammableTransferFailureFinalSubState::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "AnalogProgrammableTransferFailureFinalSubState::entryAction");
  if (initialLegOnHold()) {
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Initial call leg is still on hold (odd number of hook-flashes were "
                                              "performed): retrieving the initial leg.");
    const VoiceDeviceHandle& device = m_boardChannel.getVoiceDevice();
    // A missing voice device becomes a default handle, which the validity test below turns into a
    // logged error instead of a dial.
    const VoiceDeviceH handle = device.isNull() ? VoiceDeviceH() : device->getHandle();
    QUORVEL_DEBUG(getVoiceApiLogger(), "dx_dial(" << handle << ", \"&\", 0, EV_SYNC)");
    // EV_SYNC holds the thread until the flash is done, so the report below cannot overtake it.
    // The null parameter block means dialling without call progress analysis.
    if (!handle.isValid() || dx_dial(handle, "&", nullptr, EV_SYNC) == -1) {
      // The failure is reported all the same: else the PSTN layer would
      // wait for its own transfer time-out with the call's media stopped.
      QUORVEL_ERROR(m_boardChannel.getLogger(),
                    "AnalogProgrammableTransferFailureFinalSubState::entryAction: Error calling dx_dial on line device "
                        << m_boardChannel.getLineDev() << " using resource handle " << handle << " "
                        << (handle.isValid() ? ATDV_ERRMSGP(handle) : "no voice device"));
    }
  }
  reportFailure(nextStateName);
}

}  // namespace Quorvel::Dialogic
