// The table of open sockets by handle; it holds one reference on each, so
// an open socket lives until it is closed, and sCloseAll can end them all.
#pragma once

#include "KvHandle.h"

class KvSocketImpl;
class KvTokenTable;

class KvSocketFactory {
public:
  static KvHandle<KvSocketImpl> sFromHandle(unsigned handle);
  static unsigned sSocketNum();
  static void sCloseAll();

private:
  friend class KvSocketImpl;

  static void sAddHandle(unsigned handle, KvSocketImpl* socket);
  // Removes the entry and hands its reference to the caller.
  static KvHandle<KvObject> sTakeHandle(unsigned handle);
  static KvTokenTable* sTable();
};
