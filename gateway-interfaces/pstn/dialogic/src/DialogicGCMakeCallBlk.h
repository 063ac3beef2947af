// The GlobalCall make-call block of one channel, filled before each outbound
// call from the leg's "pstn.out.dialogic.<section>.<field>" parameters: the
// called and calling addresses, the address information, and any extended
// parameter ("<set>.<parameter>"), with board constant names for numbers.
// ISDN lines on boards other than DM3 also take a fixed basic call model.
#pragma once

#include <dlgsim/gc.h>

#include <quorvel/MediaFormat>

namespace Quorvel {

class ParameterTrie;

class DialogicGCMakeCallBlk {
public:
  DialogicGCMakeCallBlk();
  virtual ~DialogicGCMakeCallBlk();

  DialogicGCMakeCallBlk(const DialogicGCMakeCallBlk&) = delete;
  DialogicGCMakeCallBlk& operator=(const DialogicGCMakeCallBlk&) = delete;

  // What gc_MakeCall receives. A channel may attach its protocol's own
  // block as cclib, allocated with malloc: this object frees it.
  operator GC_MAKECALL_BLK*() { return &m_makeCallBlk; }

  // Before each call: every field back to its default, no extended
  // parameter, no cclib.
  void reset();
  // One extended parameter of four octets; GlobalCall's result, 0: success.
  int setIntParm(unsigned short setId, unsigned short parmId, int value);
  // Bearer, capability and facility of a circuit-mode 64 kbit/s 3.1 kHz
  // audio call in the encoding (pcmu or pcma).
  void configureISDNALaGCBasicCallModel(Media::Format::Type encoding);
  // National ISDN numbering with placeholder calling party and sub-addresses;
  // the called address stays.
  void fillGCLIB_MAKECALL_BLK_ISDNALaGCBasicCallModel();
  // False, with what came before applied, at the first parameter that cannot
  // be set. usingDefaults ends true when no parameter was applied.
  bool initFrom(const ParameterTrie& legParameters, bool& usingDefaults);

private:
  bool setMakeCallBlkBasicParameter(const char* section, const char* field, const char* value);
  bool setMakeCallBlkExtendedParameter(const char* setName, const char* parmName, const char* value);

  GC_MAKECALL_BLK m_makeCallBlk;
  GC_PARM_BLKP m_pParmblk;
};

}  // namespace Quorvel
