/*
 * Raises the failed casts of handles here, so that the header need not include
 * KvAssertionFailure.h.
 */
#include "KvHandleBase.h"

#include "KvAssertionFailure.h"

void KvHandleBase::sFailConstruction() { KV_ASSERTION_FAILURE("dynamic_cast failed on KvHandle construction"); }

void KvHandleBase::sFailAssignment() { KV_ASSERTION_FAILURE("dynamic_cast failed on KvHandle assignment"); }
