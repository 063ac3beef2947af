// What operators see of the PSTN channels: the OMs and "pstn-channel-op".
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TraceScope>

#include "OneShotFuture.h"

#include "PSTNGatewayNetIfImpl.h"

namespace Quorvel {
namespace {

constexpr const char* kChannelOpCommand = "pstn-channel-op";

}  // namespace

// Ties the reading of one OM to a closure. The name passed to getOM is ignored, because
// populateOMHash registers a separate handler under each name. Those closures capture the network
// interface, so a handler must not be used after the interface is gone.
class PSTNGatewayNetIfImpl::OMFunctionHandler : public OMHandler {
public:
  explicit OMFunctionHandler(std::function<bool(ParameterValue&)> read) : m_read(std::move(read)) {}
  bool getOM(const char*, ParameterValue& value) override { return m_read(value); }

private:
  std::function<bool(ParameterValue&)> m_read;
};

// "pstn-channel-op quiesce|oos|is [channel-name-regexp]": every channel
// whose display name contains a match of the expression, all without one.
// It runs on the network interface's thread, which owns the channels.
class PSTNGatewayNetIfImpl::ChannelOpHandler : public CmdExecutionHandler {
public:
  explicit ChannelOpHandler(PSTNGatewayNetIfImpl& netIf) : m_netIf(netIf) {}

  bool executeCommand(const OAMCommand& cmd, ExecResult& result) override {
    // Stands for the failures below that set no text of their own: an unknown operation and a
    // refusal by channelOp.
    result.m_strStatusText = "Error";
    const Fallible<ChannelOpType> type = parseChannelOp(cmd.getArg(0));
    if (!type.valid()) {
      Assertion::report("opType.valid()", m_netIf.getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    auto match = std::make_unique<ObjectWithChannelOps::ChannelRegexMatch>();
    // The operation word counts as an argument: "oos" alone gives ".*", while "oos B1" has two
    // arguments and gives "B1".
    const char* expression = cmd.getNumArg() == 2 ? cmd.getArg(1) : ".*";
    if (!match->initialize(expression)) {
      result.m_strStatusText = std::string("failed to initialize regular expression from ") + expression;
      return false;
    }
    // This list only serves to tell the operator that nothing matches. channelOp is given the
    // selector, not the channels found here.
    ChannelVector matched;
    m_netIf.channelOpFindChannels(*match, matched);
    if (matched.empty()) {
      result.m_strStatusText = std::string("no channel matches ") + expression;
      return false;
    }
    // The selector leaves the unique_ptr before the answer is known, so this method no longer
    // deletes it, even on false. The returns above still do. True means launched, not that the
    // channels have reached the new state.
    if (!m_netIf.channelOp(type.getValue(), match.release(), nullptr)) return false;
    result.m_strStatusText = "operation launched";
    return true;
  }
  std::ostream& writeUsage(std::ostream& os) const override {
    return os << kChannelOpCommand << " quiesce|oos|is [channel-name-regexp]";
  }
  bool checkUsage(const OAMCommand& cmd, ExecResult& result) const override {
    // A wrong name or argument count leaves the result untouched; only an unknown operation word
    // gets a text.
    if (std::string(cmd.getName()) != kChannelOpCommand || cmd.getNumArg() < 1 || cmd.getNumArg() > 2) return false;
    if (parseChannelOp(cmd.getArg(0)).valid()) return true;
    result.m_strStatusText = "first argument must be quiesce, is (in-service) or oos (out-of-service)";
    return false;
  }

private:
  PSTNGatewayNetIfImpl& m_netIf;
};

// Carries the question of getChannelStatus to the task's thread, where the channels may be read,
// and brings the statuses back through the future.
class PSTNGatewayNetIfImpl::GetChannelStatus_MO : public ACE_Method_Request {
public:
  GetChannelStatus_MO(const PSTNGatewayNetIfImpl& netIf, OneShotFuture<ChannelStatusVector> future)
      : m_netIf(netIf), m_future(std::move(future)) {}
  int call() override {
    ChannelStatusVector statuses;
    m_netIf.fillChannelStatusVector(statuses);   // empty before the hand-over
    m_future.set(statuses);
    return MOCALL_SUCCESS;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNGatewayNetIfImpl::GetChannelStatus_MO")

private:
  const PSTNGatewayNetIfImpl& m_netIf;
  OneShotFuture<ChannelStatusVector> m_future;
};

bool PSTNGatewayNetIfImpl::getChannelStatus(ChannelStatusVector& statuses, const ACE_Time_Value& timeout) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::getChannelStatus");
  // Cleared first, so that a refused enqueue leaves no stale statuses with the caller.
  statuses.clear();
  const OneShotFuture<ChannelStatusVector> future;
  // The request gets its own copy of the future, since this local one is gone if the wait times
  // out before the task reaches the request.
  if (!enqueue(new GetChannelStatus_MO(*this, future), "PSTNGatewayNetIfImpl::getChannelStatus")) return false;
  // Before the hand-over the request still sets an empty vector, so true with no statuses is a
  // possible answer.
  if (future.get(statuses, timeout)) return true;
  QUORVEL_DEBUG(getLogger(), "Error getting the channel status vector : " << std::strerror(errno));
  return false;
}

// The closures read the channels each time an OM is asked for, so nothing needs refreshing here
// when channels arrive. The command handler is created here too, so this has to run before
// findCmdExecHandler_i can supply it.
void PSTNGatewayNetIfImpl::populateOMHash() {
  m_omHash.clear();
  m_omHash["quorvel.om.pstn.gwNetIf.numChannel"] = OMHandlerPtr(new OMFunctionHandler([this](ParameterValue& value) {
    // The hash holds one channel per name, so this counts distinct names. The status list walks
    // the groups instead and can be longer when two channels share a name.
    value = ParameterValue(static_cast<int>(m_nameToChannelHash.size()));
    return true;
  }));
  m_omHash["quorvel.om.pstn.gwNetIf.channelStatus"] =
      OMHandlerPtr(new OMFunctionHandler([this](ParameterValue& value) {
        ChannelStatusVector statuses;
        if (!fillChannelStatusVector(statuses)) return false;
        std::ostringstream text;
        for (const ChannelStatus& channel : statuses) text << channel.name << ' ' << channel.status << '\n';
        value = ParameterValue(text.str());
        return true;
      }));
  m_omHash["quorvel.om.pstn.gwNetIf.TVWChannelStatus"] = OMHandlerPtr(
      new OMFunctionHandler([this](ParameterValue& value) { return getTVWChannelStatusOM(value); }));
  m_pChannelOpHandler = CmdExecutionHandlerPtr(new ChannelOpHandler(*this));
}

bool PSTNGatewayNetIfImpl::fillChannelStatusVector(ChannelStatusVector& statuses) const {
  statuses.clear();
  // Tells "no channels handed over yet" (false) from a container that holds none (true with an
  // empty vector).
  if (m_pChannelContainer.isNull()) return false;
  for (const auto& [groupName, group] : m_pChannelContainer->getGroups()) {
    group->forEachChannel([&statuses](const TaskChannelPtr& channel) {
      std::string status;
      channel->getOAMChannelStateName(channel->getCurrentStateName(), status);
      statuses.push_back({channel->getDisplayName(), status});
    });
  }
  return true;
}

bool PSTNGatewayNetIfImpl::getTVWChannelStatusOM(ParameterValue& value) const {
  // Set before the check, so that the value is an empty text when the answer is false.
  value = ParameterValue("");
  ChannelStatusVector statuses;
  if (!fillChannelStatusVector(statuses)) return false;
  std::ostringstream text;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // The widths are minimums, so a longer name or status shifts the rest of its row. Indexes 3, 7
    // and so on end a row; with six channels the second row holds two and ends in a space, not a
    // newline.
    text << std::left << std::setw(7) << statuses[i].name << " - " << std::setw(14) << statuses[i].status
         << (i % 4 == 3 ? '\n' : ' ');
  }
  value = ParameterValue(text.str());
  return true;
}

void PSTNGatewayNetIfImpl::getSupportedCommands(StringVector& commands) const {
  commands.clear();
  commands.push_back(kChannelOpCommand);
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr PSTNGatewayNetIfImpl::findCmdExecHandler_i(
    const OAMCommand& cmd) const {
  return std::string(cmd.getName()) == kChannelOpCommand ? m_pChannelOpHandler : CmdExecutionHandlerPtr();
}

Fallible<ChannelOpType> PSTNGatewayNetIfImpl::parseChannelOp(const std::string& text) {
  std::string lowerCase = text;
  // std::tolower is undefined for negative values, hence the unsigned char. "OOS" becomes "oos"
  // before the parse.
  std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return parseChannelOpTypeString(lowerCase.c_str());
}

}  // namespace Quorvel
