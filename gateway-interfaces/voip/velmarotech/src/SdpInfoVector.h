// The remote media descriptions of a leg's SDP, in the order of the remote
// SDP, rebuilt from each remote SDP parsed.
#pragma once

#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>

#include "KvHandle.h"
#include "KvSdpMsg.h"
#include "SdpInfo.h"

namespace Quorvel {

class SdpInfoVector : public std::vector<CountedObjPtr<SdpInfo, ReferenceCount>> {
public:
  // One entry per media description, each valid or not; false when the
  // stack refused to read a description (or a connection name did not
  // resolve in time), the entries made before it staying.
  bool initFrom(const KvHandle<KvSdpMsg>& msg);
  // Direction, telephone-event and packet time from the a= lines that
  // start with `first` (nil: none).
  static void parseMediaAttributes(KvHandle<KvSdpAttributeField> first, SdpInfo& info);
};

}  // namespace Quorvel
