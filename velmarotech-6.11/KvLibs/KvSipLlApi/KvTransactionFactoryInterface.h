// Makes the server transaction of a new request; the call manager
// implements it.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"
#include "KvSipRequest.h"
#include "KvSipTransaction.h"

class KvTransactionFactoryInterface : public KvObject {
public:
  // Builds, and so registers, the transaction; nil when none is wanted.
  virtual KvHandle<KvSipTransaction> createServerTransaction(KvHandle<KvSipRequest> request) = 0;
};
