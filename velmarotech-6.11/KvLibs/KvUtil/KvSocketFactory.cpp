/*
 * Maps descriptor numbers to open sockets under the global lock. KvSocketImpl adds itself when it
 * opens and takes its entry back in close.
 */
#include "KvSocketFactory.h"

#include <quorvel/AceCleanupLogger>

#include "KvCriticalSection.h"
#include "KvImmortal.h"
#include "KvSocketImpl.h"
#include "KvTokenTable.h"

QUORVEL_FILE_LOGGER(socketFactoryLogger, "quorvel.kv.KvSocketFactory")

KvTokenTable* KvSocketFactory::sTable() {
  static KvTokenTable* const table = kvMakeImmortal<KvTokenTable>();
  return table;
}

void KvSocketFactory::sAddHandle(unsigned handle, KvSocketImpl* socket) {
  KvGlobalLock guard;
  sTable()->put(handle, socket);
}

KvHandle<KvObject> KvSocketFactory::sTakeHandle(unsigned handle) {
  KvGlobalLock guard;
  // Held before the entry is removed, so the table's reference is not the last one and the socket
  // survives until the caller lets go.
  KvHandle<KvObject> socket = sTable()->get(handle);
  sTable()->remove(handle);
  return socket;
}

KvHandle<KvSocketImpl> KvSocketFactory::sFromHandle(unsigned handle) {
  KvGlobalLock guard;
  return KvHandle<KvSocketImpl>(sTable()->get(handle));
}

unsigned KvSocketFactory::sSocketNum() {
  KvGlobalLock guard;
  return sTable()->size();
}

void KvSocketFactory::sCloseAll() {
  QUORVEL_DEBUG(socketFactoryLogger(), "Kv SIP stack : Closing all sockets");
  KvGlobalLock guard;
  // Each close removes its own entry through sTakeHandle, taking the global lock again, so the
  // loop walks a snapshot.
  for (KvHandle<KvObject>& socket : sTable()->snapshot()) static_cast<KvSocketImpl*>(socket.get())->close();
  sTable()->clear();
}
