// The user's factory of incoming calls, asked by the call manager for each
// new INVITE that opens a call.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"
#include "KvSipInviteMessage.h"

class KvSipIncomingCall;

class KvSipNewCallinterface : public KvObject {
public:
  // The call made for the INVITE, whose dialog has created the INVITE's
  // server transaction; nil refuses the INVITE, which then goes unanswered.
  // The call may be answered at once, here or from another thread: the
  // dialog sends the answer when the INVITE reaches it, before `called`.
  virtual KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) = 0;
};
