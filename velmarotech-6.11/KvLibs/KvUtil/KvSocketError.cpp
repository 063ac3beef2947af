/*
 * Translates errno values to Winsock numbers and those numbers to texts through two constant
 * tables. Throwing fixes the number: a caller's non-zero code is kept as it is, while 0 reads
 * errno and maps it. Displaying later looks up the text for the stored number and falls back to
 * the base class when there is none. Both look-ups are plain linear searches that change nothing,
 * so they need no lock.
 */
#include "KvSocketError.h"

#include <cerrno>

#include "KvOutputStream.h"

namespace {

struct WinsockCode {
  int errnoValue;
  int code;
};

// On Linux EWOULDBLOCK has the same value as EAGAIN, so the one entry gives 10035 for both.
const WinsockCode kFromErrno[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},        {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},          {EAGAIN, 10035},        {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},   {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},      {ENOBUFS, 10055},       {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},  {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},  {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},        {EDQUOT, 10069},
    {ESTALE, 10070},
};

struct WinsockText {
  int code;
  const char* text;
};

// Holds more codes than the errno table yields: 10091 or 11001, for instance, has no errno entry
// above and gets its text when a caller passes the number itself.
const WinsockText kTexts[] = {
    {10004, "Interrupted function call."},
    {10009, "Bad socket number."},
    {10013, "Permission denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open sockets."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10059, "WSAETOOMANYREFS"},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "WSAELOOP"},
    {10063, "Name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Not Empty"},
    {10067, "Too many processes."},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10091, "Network subsystem is unavailable."},
    {10092, "WINSOCK.DLL version out of range"},
    {10093, "Windows sockets not initialised."},
    {10101, "Graceful shutdown in progress."},
    {10102, "WSAENOMORE"},
    {10103, "WSAECANCELLED"},
    {10104, "Invalid procedure table from service provider."},
    {10105, "Invalid service provider version number."},
    {10106, "Unable to initialize a service provider."},
    {10107, "System call failure."},
    {10108, "WSASERVICE_NOT_FOUND"},
    {10109, "Class type not found."},
    {10110, "WSA_E_NO_MORE"},
    {10111, "WSA_E_CANCELLED"},
    {10112, "WSAEREFUSED"},
    {11001, "Host not found."},
    {11002, "Non-authoritative host not found."},
    {11003, "Non-recoverable error."},
    {11004, "Valid name, no data record of requested type."},
};

}  // namespace

KvSocketError::KvSocketError(const char* message, int code) : KvSystemError(message, code) {}

// ECONNREFUSED gives 10061. ENOENT is not in the table and comes back unchanged, so a result may
// be a Winsock number or a plain errno value.
int KvSocketError::sFromErrno(int error) {
  for (const WinsockCode& entry : kFromErrno) {
    if (entry.errnoValue == error) return entry.code;
  }
  return error;
}

const char* KvSocketError::sText(int code) {
  for (const WinsockText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

void KvSocketError::display(KvOutputStream& stream) const {
  // The stored number may be an unmapped errno value; no text is found for it, and the base class
  // then does the whole display.
  const char* text = sText(getErrNo());
  if (text == nullptr) {
    KvSystemError::display(stream);
    return;
  }
  KvException::display(stream);
  // For code 10061 this adds ": Connection refused. (10061)" after what KvException prints.
  stream << ": " << text << " (" << getErrNo() << ")";
}

void KvSocketError::sThrow(const char* message, int code) {
  // With code 0, errno must still be that of the failed call. Callers that close a descriptor or
  // write a log first save errno and pass the mapped number instead.
  KvException::sThrow(new KvSocketError(message, code != 0 ? code : sFromErrno(errno)));
}
