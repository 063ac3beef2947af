// What the two calls and their default user interfaces share: the Contact of
// a re-INVITE, and the SIP duties that the defaults perform when the user
// leaves an event to them (the 200 to a BYE, the ACK or PRACK of a response
// to our re-INVITE, the acceptance of a Replaces INVITE).
#pragma once

#include "KvHandle.h"

class KvSipContactHeader;
class KvSipDialog;
class KvSipMessage;
class KvSipResponse;

class KvSipCallSupport {
public:
  KvSipCallSupport() = delete;

  // A Contact header of the stack's default Contact; nil while there is none.
  static KvHandle<KvSipContactHeader> sDefaultContact();
  // The given Contact, else one of the stack's default; with neither it
  // fails with "No Contact header provided for re-INVITE request".
  static KvHandle<KvSipContactHeader> sReinviteContact(const KvHandle<KvSipContactHeader>& given,
                                                       const char* className);

  // A 200 without body for a BYE; nil for any other message or nil.
  static KvHandle<KvSipResponse> sByeAnswer(const KvHandle<KvSipMessage>& message);
  // What a response to our re-INVITE asks of us: an ACK for any final
  // status (the dialog decides whether it goes out), a PRACK for a reliable
  // provisional one, nothing otherwise.
  enum class ReinviteDuty { NONE, ACK, PRACK };
  static ReinviteDuty sReinviteDuty(const KvHandle<KvSipResponse>& response);
  // 200 on the replacing dialog, then a BYE on the replaced one.
  static void sAcceptReplacement(const KvHandle<KvSipDialog>& replacing, const KvHandle<KvSipDialog>& replaced);
};
