// The client handle for one URL: it counts itself as a user of the fetcher
// for its life, and its requests share one conditional-GET cache entry, so
// a document that has not changed is not downloaded again.
#pragma once

#include <ostream>
#include <string>

#include <quorvel/Fallible>
#include <quorvel/Object>

#include "GetURLReactorTask.h"

namespace Quorvel {

class GetURLMultiSession : public virtual Object {
public:
  // Starts the fetcher for its first user.
  explicit GetURLMultiSession(const char* url);
  ~GetURLMultiSession() override;
  GetURLMultiSession(const GetURLMultiSession&) = delete;
  GetURLMultiSession& operator=(const GetURLMultiSession&) = delete;

  // One request of the URL, whose result comes to `callback` on the
  // fetcher's thread; the body goes to `out`. False when the fetcher
  // refused it: the callback is then deleted uncalled.
  bool getURL(GetURLReactorTask::Callback* callback, std::ostream& out, unsigned timeoutSec);
  // Invalid when the fetcher could not be started: such a handle gives
  // nothing back and ends no one's use of the fetcher.
  const Fallible<unsigned>& getID() const { return m_id; }

private:
  Fallible<unsigned> m_id;
  std::string m_strURL;
};

}  // namespace Quorvel
