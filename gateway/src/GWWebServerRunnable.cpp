/*
 * Serves the operators' pages by turning requests into SOAP calls and the answers into HTML or
 * redirects. configure() sets the service's URL and receive timeout; configureShttpdCtx() later
 * registers the handlers with this object as their user data and notes the document root and port,
 * which saving the rules depends on. The static handlers get back to the object through that user
 * data. Commands pass through callCommand(), which makes a failed SOAP call look like a failed
 * command, while the page functions read their values with getOM() directly. A commit validates
 * the rules, replaces the file under the document root and then sends the command to parse it.
 */
#include "GWWebServerRunnable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <net/HostInfo.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "GWChannelStatusGrid.h"
#include "HtmlText.h"

QUORVEL_FILE_LOGGER(webPagesLogger, "quorvel.gw.GWWebServerRunnable")

namespace Quorvel {
namespace {

// The OAM service answers on this machine: a page waits at most this long.
const int s_iOAMConnectTimeoutMs = 500;
const int s_iOAMSendTimeoutMs = 250;
// Its answer takes longer: it asks the components on their own threads,
// which a busy machine slows down.
const int s_iDefaultOAMRecvTimeoutMs = 2000;
const char* const s_szOAMRecvTimeoutParam = "quorvel.webserver.oamRecvTimeoutMs";
const int s_iDefaultOAMWebServicePort = 18081;

const char* const s_szOAMPortParam = "quorvel.oam.webServicePort";
const char* const s_szOAMAddressParam = "quorvel.oam.webServiceIpAddress";
const char* const s_szRulesUrlParam = "quorvel.gw.routingRulesUrl";
const char* const s_szStaticEngineParam = "quorvel.gw.useStaticRoutingEngine";
const char* const s_szRulesEditPrefix = "GWWebServerRunnable::routingRulesEdit ";
// The answer to an alarm or channel form whether or not the command succeeded. The browser follows
// it with a GET, so reloading the status page does not post the form a second time.
const char* const s_szStatusPageRedirect = "HTTP/1.1 302 Found\r\nLocation: /scripts/traffic_view.esp\r\n";
const char* const s_szPostOnly =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Type: text/plain\r\n\r\n"
    "This form takes a POST only.\n";
const char* const s_szIncompleteRulesForm =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n\r\n"
    "The form needs the fields szRoutingrules and buttonClicked, posted as "
    "application/x-www-form-urlencoded.\n";
// What the OAM service answers to a request over its size limit.
const int s_iHttpContentTooLarge = 413;

// NOT_OPENED also stands for a path refused by fileUnder() and for a failed rename. NOT_WRITTEN
// means that the temporary file could not be filled or closed.
enum class SaveResult { SAVED, NOT_OPENED, NOT_WRITTEN };

// A URL's path as the server that serves it reads it: each "%XX" is the
// byte it encodes, any other "%" stays as it is. Empty for a NUL byte,
// which no file name holds.
std::string percentDecoded(const std::string& path) {
  std::string decoded;
  for (std::size_t at = 0; at < path.size(); ++at) {
    // Both digits must lie within the string: in "a%2" the "%" is at 1 and 1 + 2 is not below 3,
    // so it is kept as it stands. The casts are needed because isxdigit() is undefined for
    // negative char values.
    if (path[at] == '%' && at + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[at + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(path[at + 2])) != 0) {
      const char byte = static_cast<char>(std::stoi(path.substr(at + 1, 2), nullptr, 16));
      // A C file function would stop at the NUL and so use another name than the one checked. The
      // empty result is refused later by fileUnder().
      if (byte == '\0') return {};
      decoded += byte;
      // Skips the two digits; the loop's own step skips the "%". Decoded bytes are not looked at
      // again, so "%2541" becomes "%41" and not "A".
      at += 2;
    } else {
      decoded += path[at];
    }
  }
  return decoded;
}

// The file `relative` names under `root`, when its folder exists and lies
// inside the root (links resolved); empty otherwise.
std::filesystem::path fileUnder(const std::string& root, const std::string& relative) {
  namespace fs = std::filesystem;
  // Normalizing first folds inner ".." parts away: "a/../b.xml" becomes "b.xml" and is accepted,
  // while "a/../../b.xml" becomes "../b.xml" and is refused. A path ending in a slash has no file
  // name and is refused too. The empty test must come first, since begin() of an empty path may
  // not be dereferenced.
  const fs::path file = fs::path(relative).lexically_normal();
  if (file.empty() || file.is_absolute() || !file.has_filename() || *file.begin() == "..") return {};
  // With error codes a missing root or folder gives an empty path instead of an exception.
  std::error_code rootError;
  std::error_code folderError;
  const fs::path top = fs::canonical(root, rootError);
  // The folder is resolved rather than the file, because canonical() needs an existing path and
  // the file may not exist yet.
  const fs::path folder = fs::canonical(fs::path(root) / file.parent_path(), folderError);
  // The paths are compared part by part, and the root must be used up entirely. For the root
  // /srv/www the folder /srv/www/rules passes, but /srv/www2 does not, although as plain text it
  // starts with the root.
  if (rootError || folderError ||
      std::mismatch(top.begin(), top.end(), folder.begin(), folder.end()).first != top.end()) {
    return {};
  }
  // The last name is not resolved. If it is a symbolic link, the later rename() replaces the link
  // and leaves its target alone.
  return folder / file.filename();
}

// Writes `text` to `relative` under `root` through a temporary file in the
// same folder, so that a reader sees the old document or the new one,
// never a part of it.
SaveResult saveUnder(const std::string& root, const std::string& relative, const std::string& text) {
  const std::filesystem::path path = fileUnder(root, relative);
  if (path.empty()) return SaveResult::NOT_OPENED;
  // mkstemp() writes the unique letters over the six X's in place, so the string must be
  // modifiable and holds the real name afterwards. Being in the same folder keeps rename() within
  // one file system, which it requires.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return SaveResult::NOT_OPENED;
  // mkstemp() creates the file for its owner alone. The rename keeps the mode, so without this a
  // server or tool under another user could not read the new document.
  fchmod(fd, 0644);
  std::size_t written = 0;
  // write() may take less than it was given, so the rest is offered again from where it stopped. A
  // zero or an error ends the loop early, and the short count is what marks the failure below.
  // Empty text skips the loop and yields an empty file.
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Closed before the count is examined, so the descriptor is released on failure as well. A
  // failed close counts as a failed write, since some file systems report write errors only then.
  const bool closed = close(fd) == 0;
  if (written < text.size() || !closed) {
    unlink(temporary.c_str());
    return SaveResult::NOT_WRITTEN;
  }
  // Until this succeeds the old document is untouched; on failure just the temporary file has to
  // be removed.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return SaveResult::NOT_OPENED;
  }
  return SaveResult::SAVED;
}

}  // namespace

// QuorvelGetOM("om-name"): the OM's text, or a text that says why not.
class GWWebServerRunnable::GetOMEsp : public Shttpd::EspCallback {
public:
  explicit GetOMEsp(GWWebServerRunnable& runnable) : m_runnable(runnable) {}

  void operator()(const std::vector<std::string>& args, std::ostream& out) override {
    QUORVEL_DEBUG(webPagesLogger(), "GWWebServerRunnable::GetOMEsp::operator()"
                                        << " : in_vArg.size()=" << args.size());
    if (args.size() != 1) {
      out << "usage : GetOM(om-name)";
      return;
    }
    const std::string& name = args[0];
    QUORVEL_DEBUG(webPagesLogger(), "om-name=" << name);
    std::string om;
    const int status = m_runnable.m_oamService.getOM(name, om);
    // Done before the status is looked at, so that a failed call releases its temporaries too. The
    // text is in a string of this function's own.
    m_runnable.m_oamService.freeTemporaries();
    // A failed read still gives the page a text, chosen by the name asked for. The host name shows
    // which service URL did not respond; the two routing rules names are explained when the static
    // engine is in use and otherwise end in ERROR like the rest. The value itself is escaped, so
    // "<rule>" in a rules document is shown as text and not taken as a tag.
    if (status == SOAP_OK) {
      out << escapeHtml(om);
    } else if (name == "quorvel.om.OAMManager.hostname") {
      out << "(NO RESPONSE from " << escapeHtml(m_runnable.m_strOAMWebServiceUrl) << ")";
    } else if (name == "quorvel.om.gw.RoutingRules" && m_runnable.m_bUseStaticRoutingEngine) {
      out << "As parameter " << s_szStaticEngineParam
          << " is set to TRUE, you cannot edit\nor modify dynamically the routing rules from this interface.";
    } else if (name == "quorvel.om.gw.RoutingRulesUrl" && m_runnable.m_bUseStaticRoutingEngine) {
      out << "See below";
    } else {
      out << "ERROR";
    }
  }

private:
  GWWebServerRunnable& m_runnable;
};

// QuorvelGetChannelStatus(): the rows of the channel table.
class GWWebServerRunnable::GetChannelStatusEsp : public Shttpd::EspCallback {
public:
  explicit GetChannelStatusEsp(GWWebServerRunnable& runnable) : m_runnable(runnable) {}

  void operator()(const std::vector<std::string>& args, std::ostream& out) override {
    static const char* const s_szScope = "GWWebServerRunnable::GetChannelStatusEsp::operator()";
    static const char* const s_szOMName = "quorvel.om.pstn.gwNetIf.channelStatus";
    QUORVEL_DEBUG(webPagesLogger(), s_szScope << " : in_vArg.size()=" << args.size());
    if (!args.empty()) {
      out << "usage : QuorvelGetChannelStatus()";
      return;
    }
    std::string om;
    const int status = m_runnable.m_oamService.getOM(s_szOMName, om);
    m_runnable.m_oamService.freeTemporaries();
    // Nothing is written on failure, so the page shows its table without channel rows and the
    // reason is found in the debug log.
    if (status != SOAP_OK) {
      QUORVEL_DEBUG(webPagesLogger(), s_szScope << " : SoapOAM__getOM(\"" << s_szOMName << "\" failed");
      return;
    }
    // The grid is a member that outlives the request, so it has to read this request's text before
    // it writes the rows.
    m_grid.read(om);
    m_grid.write(out, webPagesLogger());
  }

private:
  GWWebServerRunnable& m_runnable;
  GWChannelStatusGrid m_grid;
};

// The receive timeout is a first value that configure() sets again; the connect and send timeouts
// stay as given here.
GWWebServerRunnable::GWWebServerRunnable(const char* name)
    : ShttpdWebServerRunnable(name), m_oamService(s_iOAMConnectTimeoutMs, s_iDefaultOAMRecvTimeoutMs, s_iOAMSendTimeoutMs) {}

GWWebServerRunnable::~GWWebServerRunnable() = default;

bool GWWebServerRunnable::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(webPagesLogger(), "GWWebServerRunnable::configure");
  // The base class goes first, and its failure leaves the OAM settings of this class untouched.
  if (!ShttpdWebServerRunnable::configure(config)) return false;
  int port = s_iDefaultOAMWebServicePort;
  // The default is assigned again on failure, so the port does not depend on what an unsuccessful
  // read leaves in the variable.
  if (!config->getIntParameter(s_szOAMPortParam, port)) port = s_iDefaultOAMWebServicePort;
  QUORVEL_DEBUG(webPagesLogger(), "GWWebServerRunnable::configure"
                                      << " : iWsPort=" << port);
  // The service listens on the configured address, or on every one.
  std::string address;
  if (!config->getStringParameter(s_szOAMAddressParam, address) || address.empty()) address = "127.0.0.1";
  // With neither parameter set, this is the loopback address with port 18081. The same string is
  // shown to the operator when the service does not respond.
  m_strOAMWebServiceUrl = "http://" + address + ":" + std::to_string(port);
  m_oamService.setEndpoint(m_strOAMWebServiceUrl);
  int recvTimeoutMs = s_iDefaultOAMRecvTimeoutMs;
  // Zero and negative values count as missing: 0 gives 2000 ms, while 5000 is taken as it is.
  if (!config->getIntParameter(s_szOAMRecvTimeoutParam, recvTimeoutMs) || recvTimeoutMs <= 0) {
    recvTimeoutMs = s_iDefaultOAMRecvTimeoutMs;
  }
  m_oamService.setRecvTimeout(recvTimeoutMs);
  const auto unreadable = [](const char* name) {
    QUORVEL_ERROR(webPagesLogger(),
                  "GWWebServerRunnable::configure impossible to read configuration parameter: " << name);
  };
  // Neither of these two stops the server. A rules URL left empty matches no prefix in
  // rulesPathOnThisServer(), so the pages still work but a commit is refused.
  if (!config->getStringParameter(s_szRulesUrlParam, m_strRoutingRulesUrl)) unreadable(s_szRulesUrlParam);
  if (!config->getBoolParameter(s_szStaticEngineParam, m_bUseStaticRoutingEngine)) unreadable(s_szStaticEngineParam);
  return true;
}

bool GWWebServerRunnable::configureShttpdCtx(Shttpd::Context* ctx) {
  TraceScope scope(webPagesLogger(), "GWWebServerRunnable::configureShttpdCtx");
  static const std::pair<const char*, Shttpd::UrlHandler> s_urls[] = {
      {"/egi/reset-alarm-state.egi", resetAlarmState},     {"/egi/pstn-channel.egi", pstnChannelOp},
      {"/egi/pstn-channel-op-quiesce.egi", pstnChannelOp}, {"/egi/pstn-channel-op-in-service.egi", pstnChannelOp},
      {"/egi/routing-rules-edit.egi", routingRulesEdit},   {"/routing-rules-result.html", routingRulesResult},
  };
  // The server hands this pointer back as user_data, and the handlers cast it without a check. The
  // object must therefore outlive the context's use of these URLs, and so must it for the two page
  // functions below, which hold a reference to it.
  for (const auto& [url, handler] : s_urls) shttpd_register_url(ctx, url, handler, this);
  addEspExtension(".esp");
  registerEspCallback("QuorvelGetOM", std::make_unique<GetOMEsp>(*this));
  registerEspCallback("QuorvelGetChannelStatus", std::make_unique<GetChannelStatusEsp>(*this));
  // Known only once the server has a context. Before that the port is -1, which no usable rules
  // URL contains, so a commit cannot match this server.
  m_strDocumentRoot = ctx->getDocumentRoot();
  m_iWebServerPort = ctx->getPort();
  return true;
}

// When this is false the answer is already in arg->out, so a handler must return at once and leave
// it as it is.
bool GWWebServerRunnable::posted(Shttpd::Arg* arg) {
  if (arg->method == "POST") return true;
  // A link, a prefetch or a crawler must not act on the gateway.
  QUORVEL_INFO(webPagesLogger(), "Refused a " << arg->method << " of the form " << arg->path);
  arg->out = s_szPostOnly;
  return false;
}

void GWWebServerRunnable::resetAlarmState(Shttpd::Arg* arg) {
  TraceScope scope(webPagesLogger(), "GWWebServerRunnable::resetAlarmState");
  if (!posted(arg)) return;
  static_cast<GWWebServerRunnable*>(arg->user_data)->sendCommand("reset-alarm-state", {});
  arg->out = s_szStatusPageRedirect;
}

void GWWebServerRunnable::pstnChannelOp(Shttpd::Arg* arg) {
  TraceScope scope(webPagesLogger(), "GWWebServerRunnable::pstnChannelOp");
  if (!posted(arg)) return;
  std::string value;
  // The variable's presence decides; the value that is read with it is not looked at.
  const char* operation = shttpd_get_var("Quiesce", arg, value) ? "quiesce" : "in-service";
  static_cast<GWWebServerRunnable*>(arg->user_data)->sendCommand("pstn-channel-op", {operation});
  arg->out = s_szStatusPageRedirect;
}

void GWWebServerRunnable::routingRulesEdit(Shttpd::Arg* arg) {
  TraceScope scope(webPagesLogger(), "GWWebServerRunnable::routingRulesEdit");
  if (!posted(arg)) return;
  std::string rules;
  std::string button;
  // Both fields are required before any command is sent. Going on without them would validate an
  // empty document or report an unknown button, which hides from the client that its form was
  // incomplete.
  if (!shttpd_get_var("szRoutingrules", arg, rules) || !shttpd_get_var("buttonClicked", arg, button)) {
    QUORVEL_INFO(webPagesLogger(), s_szRulesEditPrefix << "Refused a form without szRoutingrules or buttonClicked ("
                                                       << (arg->contentType.empty() ? "no body" : arg->contentType)
                                                       << ")");
    arg->out = s_szIncompleteRulesForm;
    return;
  }
  const std::string result = static_cast<GWWebServerRunnable*>(arg->user_data)->editRoutingRules(rules, button);
  // The box says what it holds.
  const char* title = button == "Commit" ? "Commit result" : button == "Validate" ? "Validation result" : nullptr;
  writeResultPage(arg, &result, title);
}

// Needs no POST, because it sends no command and shows a fixed text.
void GWWebServerRunnable::routingRulesResult(Shttpd::Arg* arg) { writeResultPage(arg, nullptr, nullptr); }

void GWWebServerRunnable::writeResultPage(Shttpd::Arg* arg, const std::string* result, const char* title) {
  arg->out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><style type=\"text/css\">* { font-size: 10pt; }</style></head><body>\r\n";
  // The title is written without escaping, so it must stay a literal of this code and never come
  // from the request. The result is escaped, as it can carry text sent back by the service.
  if (title != nullptr) arg->out += std::string("<b id=\"result-title\">") + title + "</b>";
  // Null and empty differ: null means that there has been no edit and shows the placeholder, while
  // an empty result shows an empty box.
  arg->out += result != nullptr ? "<PRE>" + escapeHtml(*result) + "</PRE>" : "<PRE>Original file</PRE>";
  arg->out += "</body></html>";
}

void GWWebServerRunnable::sendCommand(const char* name, const std::vector<std::string>& args) {
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  // callCommand() has already logged a failed SOAP call, so this logs the other case: the service
  // answered, but the command did not succeed.
  if (callCommand(name, args, result) && !result.m_bExecSuccess) {
    QUORVEL_ERROR(webPagesLogger(), result.m_strStatusText);
  }
}

bool GWWebServerRunnable::callCommand(const char* name, const std::vector<std::string>& args,
                                      SoapOAM::SoapOAM__OAMCommandExecResult& result) {
  SoapOAM::SoapOAM__OAMCommand command(name);
  command.m_argVector = args;
  const int status = m_oamService.executeCommand(command, result);
  m_oamService.freeTemporaries();
  if (status == SOAP_OK) return true;
  // The result is filled as for a refused command, so callers can read the flag and the text
  // without knowing which step failed. Status 413 gets the message about the size; a status of 7
  // would give "(SOAP error 7)".
  result.m_bExecSuccess = false;
  // What the page can tell the operator.
  result.m_strStatusText = status == s_iHttpContentTooLarge
                               ? "The rules are larger than the OAM service accepts."
                               : "The OAM service did not answer (SOAP error " + std::to_string(status) + ").";
  QUORVEL_ERROR(webPagesLogger(), "SoapOAM__executeCommand failed");
  return false;
}

std::string GWWebServerRunnable::editRoutingRules(const std::string& rules, const std::string& button) {
  QUORVEL_DEBUG(webPagesLogger(), s_szRulesEditPrefix << " Received form with action: " << button);
  // Checked before the service is asked, so an unknown action costs no SOAP call and cannot reach
  // the file.
  if (button != "Commit" && button != "Validate") {
    QUORVEL_ERROR(webPagesLogger(), s_szRulesEditPrefix << "Unknown button pressed: " << button << " !");
    return "Internal error: unknown button pressed!";
  }
  SoapOAM::SoapOAM__OAMCommandExecResult validation;
  // A commit is validated here as well, whatever an earlier validation said, because the posted
  // text may have changed since. A service that does not answer counts as not valid; the status
  // text appended at the end tells the two cases apart.
  const bool valid = callCommand("validate-routingrules", {rules}, validation) && validation.m_bExecSuccess;
  std::string text;
  if (valid) {
    QUORVEL_DEBUG(webPagesLogger(), s_szRulesEditPrefix << "Validation of routing rules from Web UI succeeded");
    text = "Validation result: XML file is valid. ";
  } else {
    QUORVEL_DEBUG(webPagesLogger(), s_szRulesEditPrefix
                                        << "Validation of routing rules from Web UI failed with message: "
                                        << validation.m_strStatusText);
    text = "Validation result: XML file is not valid. ";
  }
  // Committing a valid document gives "Validation result: XML file is valid. File committed!",
  // followed by the service's status text on a new line. An invalid one never reaches
  // commitRoutingRules().
  if (button == "Commit") text += valid ? commitRoutingRules(rules) : "File NOT committed!";
  return text + "\n" + validation.m_strStatusText;
}

std::string GWWebServerRunnable::commitRoutingRules(const std::string& rules) {
  std::string relative;
  // This settles only that the URL belongs to this server. Whether the path stays inside the
  // document root is decided in saveUnder().
  if (!rulesPathOnThisServer(relative)) return "Error saving file, this URL is not on our domain!";
  QUORVEL_DEBUG(webPagesLogger(), s_szRulesEditPrefix << " Saving new routing rules file to "
                                                      << " following path: " << m_strDocumentRoot << "/" << relative);
  switch (saveUnder(m_strDocumentRoot, relative, rules)) {
    case SaveResult::NOT_OPENED:
      QUORVEL_ERROR(webPagesLogger(), s_szRulesEditPrefix << "Error saving file: file could not be opened");
      return "Error committing file, file could not be opened!";
    case SaveResult::NOT_WRITTEN:
      QUORVEL_ERROR(webPagesLogger(), s_szRulesEditPrefix << "Error saving file: file could not be written");
      return "Error committing file, file could not be written!";
    case SaveResult::SAVED:
      break;
  }
  QUORVEL_DEBUG(webPagesLogger(), s_szRulesEditPrefix << "File successfully saved");
  // Sent after the rename, so that the new document is in place when the command is carried out.
  // Its outcome goes to the log; the text returned below speaks of the file alone.
  sendCommand("parse-routingrules", {});
  return "File committed!";
}

bool GWWebServerRunnable::rulesPathOnThisServer(std::string& path) const {
  // This server as the routing engine reaches it: by this machine's name
  // or by the loopback interface.
  const std::string port = ":" + std::to_string(m_iWebServerPort) + "/";
  std::vector<std::string> prefixes;
  std::string host;
  // Without a host name the two loopback forms remain, so the list is never empty and front() in
  // the error message below is valid.
  if (Net::getHostname(host)) prefixes.push_back("http://" + host + port);
  prefixes.push_back("http://127.0.0.1" + port);
  prefixes.push_back("http://localhost" + port);
  for (const std::string& prefix : prefixes) {
    // The prefix ends in the port and a slash, so port 80 does not match a URL with port 8080. The
    // comparison is by exact characters: an https URL or a host name in other case is taken as
    // another server. A URL shorter than the prefix simply compares unequal.
    if (m_strRoutingRulesUrl.compare(0, prefix.size(), prefix) == 0) {
      // The file is the URL's path, decoded as the fetch of it will be:
      // no query or fragment.
      path = m_strRoutingRulesUrl.substr(prefix.size());
      // The query is cut off before decoding, so an encoded question mark stays part of the name:
      // "rules.xml?v=1" gives "rules.xml", but "a%3Fb.xml" gives "a?b.xml". min() covers a URL
      // with neither mark, where find_first_of() returns npos and erase() would throw.
      path = percentDecoded(path.erase(std::min(path.find_first_of("?#"), path.size())));
      return true;
    }
  }
  QUORVEL_ERROR(webPagesLogger(), "GWWebServerRunnable::routingRulesEdit Attempt from Web UI "
                                      << "to save a Routing Rules file that is not on our Web server. "
                                      << "\nRouting rules URL: " << m_strRoutingRulesUrl
                                      << "\nWeb server URL: " << prefixes.front());
  return false;
}

}  // namespace Quorvel
