// Base of WWW-Authenticate and Proxy-Authenticate: a scheme and its
// challenge. A copy shares the challenge object with the original.
#pragma once

#include "KvSipChallengeInfo.h"
#include "KvSipHeader.h"

class KvSipAuthenticateHeader : public KvSipHeader {
public:
  KvHandle<KvSipChallengeInfo> getChallenge() const { return m_Challenge; }
  void setChallenge(KvHandle<KvSipChallengeInfo> challenge) { m_Challenge = challenge; }
  // A challenge must be set.
  KvString getChallengeType() const { return m_Challenge->getType(); }

protected:
  KvSipAuthenticateHeader(const KvString& name, KvHandle<KvSipChallengeInfo> challenge)
      : KvSipHeader(name), m_Challenge(challenge) {}
  KvSipAuthenticateHeader(const KvSipAuthenticateHeader& other) = default;

  // The rest of the line: the scheme, a space and its parameters.
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvHandle<KvSipChallengeInfo> m_Challenge;
};
