// Makes the server transaction of a new request; the call manager
// implements it.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"
#include "KvSipRequest.h"
#include "KvSipServerTransaction.h"

class KvTransactionFactoryInterface : public KvObject {
public:
  // Builds, and so registers, the transaction; nil when none is wanted.
  virtual KvHandle<KvSipServerTransaction> createServerTransaction(KvHandle<KvSipRequest> request) = 0;
};
