// The gateway's web server: the embedded server's runnable with the pages
// operators use to watch the channels and the alarm state, reset alarms,
// quiesce channels and edit the routing rules. Every page is a client of
// the gateway's own SoapOAM service, asked synchronously on the server's
// one thread.
//
// Form handlers, which take a POST only: "/egi/reset-alarm-state.egi",
// the channel operations "/egi/pstn-channel.egi",
// "/egi/pstn-channel-op-quiesce.egi" and
// "/egi/pstn-channel-op-in-service.egi" (quiesce when the request has a
// variable "Quiesce", return to service otherwise, whatever the URL),
// "/egi/routing-rules-edit.egi" (variables "szRoutingrules" and
// "buttonClicked": "Validate" or "Commit") and its result page
// "/routing-rules-result.html". Page functions of the ".esp" pages:
// QuorvelGetOM("om-name") and QuorvelGetChannelStatus().
#pragma once

#include <string>
#include <vector>

#include <webserver/ShttpdWebServerRunnable.h>

#include "SoapOAMServiceProxy.h"

namespace Quorvel {

// A JRunnable through the server's runnable alone: the gateway runs it on a
// JThread of its own.
class GWWebServerRunnable : public ShttpdWebServerRunnable {
public:
  class GetOMEsp;
  class GetChannelStatusEsp;

  explicit GWWebServerRunnable(const char* name);
  ~GWWebServerRunnable() override;

  // The server's own configuration, then where the OAM service and the
  // routing rules are. False only when the server's configuration fails.
  // Before the runnable starts.
  bool configure(const TSHandle<ROConfiguration>& config);

  const std::string& getOAMWebServiceUrl() const { return m_strOAMWebServiceUrl; }

  static void resetAlarmState(Shttpd::Arg* arg);
  static void pstnChannelOp(Shttpd::Arg* arg);
  static void routingRulesEdit(Shttpd::Arg* arg);
  static void routingRulesResult(Shttpd::Arg* arg);

protected:
  bool configureShttpdCtx(Shttpd::Context* ctx) override;

private:
  // Sends a command whose outcome the page does not show; failures are
  // logged.
  void sendCommand(const char* name, const std::vector<std::string>& args);
  // Sends a command; false, logged, when the SOAP call fails.
  bool callCommand(const char* name, const std::vector<std::string>& args,
                   SoapOAM::SoapOAM__OAMCommandExecResult& result);
  // The result text of the rules form.
  std::string editRoutingRules(const std::string& rules, const std::string& button);
  // Saves a validated document where the rules URL points; the result
  // text's ending.
  std::string commitRoutingRules(const std::string& rules);
  // The part of the rules URL after this server's own URL, or false when
  // the rules live elsewhere.
  bool rulesPathOnThisServer(std::string& path) const;
  // The result page, headed by `title` when there is one.
  static void writeResultPage(Shttpd::Arg* arg, const std::string* result, const char* title);
  // Whether the form came as a POST; otherwise the answer is 405.
  static bool posted(Shttpd::Arg* arg);

  SoapOAM::ServiceProxy m_oamService;
  std::string m_strOAMWebServiceUrl;
  std::string m_strRoutingRulesUrl;
  bool m_bUseStaticRoutingEngine = false;
  // Taken from the server's context when it is set up.
  std::string m_strDocumentRoot;
  int m_iWebServerPort = -1;
};

}  // namespace Quorvel
