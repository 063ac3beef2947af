// A request of a call that none of the call's own callbacks takes, with the
// server transaction that answers it: 200 to an INFO, the gateway's
// capabilities to OPTIONS, 405 to the rest, 481 when its call is gone.
#pragma once

#include "KvHandle.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvSipServerTransaction.h"

namespace Quorvel {

class UnknownRequestNoT {
public:
  static constexpr const char* ALLOW = "INVITE, ACK, BYE, CANCEL, NOTIFY, INFO, OPTIONS, REFER";

  UnknownRequestNoT(const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipRequest>& request)
      : m_hTransaction(transaction), m_hRequest(request) {}
  virtual ~UnknownRequestNoT() {
    m_hRequest = KvHandle<KvSipRequest>();
    m_hTransaction = KvHandle<KvSipServerTransaction>();
  }

  void sendResponse(const KvHandle<KvSipResponse>& response);
  int infoRequest();
  void optionsRequest();
  void unsupportedRequest();
  // Its call has no machine any more.
  void callGone();

protected:
  const KvHandle<KvSipServerTransaction>& transaction() const { return m_hTransaction; }
  const KvHandle<KvSipRequest>& request() const { return m_hRequest; }

private:
  KvHandle<KvSipResponse> newResponse(int code) const;

  KvHandle<KvSipServerTransaction> m_hTransaction;
  KvHandle<KvSipRequest> m_hRequest;
};

}  // namespace Quorvel
