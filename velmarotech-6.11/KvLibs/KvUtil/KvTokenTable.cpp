/*
 * Prints only the table's class name, not its entries, and flushes.
 */
#include "KvTokenTable.h"

#include "KvOutputStream.h"

void KvTokenTable::display(KvOutputStream& stream) const {
  stream << getClassName().c_str() << '\n';
  stream.flush();
}
