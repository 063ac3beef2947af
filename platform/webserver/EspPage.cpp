/*
 * Copies a page to a stream and replaces each "<% name("arg", ...); %>" tag with what the named
 * callback writes. expandEspPage finds the tags and copies the text between them; EspTagReader
 * parses one tag and reports where it ended, which is where copying resumes. Callback output goes
 * straight to the stream and is not searched for tags.
 */
#include "EspPage.h"

#include <cctype>
#include <optional>

namespace Quorvel {
namespace {

// A page-function call read from the text after "<%".
struct EspCall {
  std::string name;
  std::vector<std::string> args;
};

class EspTagReader {
public:
  // The reader keeps a reference to the text, which must outlive it; `at` is the position just
  // after "<%".
  EspTagReader(const std::string& text, std::size_t at) : m_text(text), m_at(at) {}

  // The call up to and including "%>"; nothing when the tag is malformed.
  std::optional<EspCall> read() {
    EspCall call;
    skipBlanks();
    while (m_at < m_text.size() && isNameChar(m_text[m_at])) call.name += m_text[m_at++];
    if (call.name.empty() || !take('(')) return std::nullopt;
    // A ")" straight away means no arguments. Otherwise each comma must be followed by another
    // quoted string, so f("a",) is malformed.
    if (!take(')')) {
      do {
        std::optional<std::string> arg = quoted();
        if (!arg) return std::nullopt;
        call.args.push_back(std::move(*arg));
      } while (take(','));
      if (!take(')')) return std::nullopt;
    }
    // The semicolon is optional, so the result is ignored.
    take(';');
    skipBlanks();
    if (m_text.compare(m_at, 2, "%>") != 0) return std::nullopt;
    m_at += 2;
    return call;
  }
  // Just past "%>" after a successful read; after a failed one it is wherever parsing stopped.
  std::size_t position() const { return m_at; }

private:
  static bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
  void skipBlanks() {
    while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])) != 0) ++m_at;
  }
  // Skips blanks, then `c` when it comes next.
  bool take(char c) {
    skipBlanks();
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  std::optional<std::string> quoted() {
    if (!take('"')) return std::nullopt;
    std::string value;
    while (m_at < m_text.size() && m_text[m_at] != '"') {
      // A backslash makes the next character literal: \" puts a quote in the value, and \n gives
      // the letter n, not a line break.
      if (m_text[m_at] == '\\' && m_at + 1 < m_text.size()) ++m_at;
      value += m_text[m_at++];
    }
    // The text ran out before the closing quote.
    if (m_at >= m_text.size()) return std::nullopt;
    ++m_at;
    return value;
  }

  const std::string& m_text;
  std::size_t m_at;
};

}  // namespace

void expandEspPage(const std::string& page, const EspCallbackTable& callbacks, std::ostream& out,
                   std::vector<std::string>& faults) {
  std::size_t at = 0;
  for (std::size_t open = page.find("<%"); open != std::string::npos; open = page.find("<%", at)) {
    out.write(page.data() + at, static_cast<std::streamsize>(open - at));
    EspTagReader reader(page, open + 2);
    const std::optional<EspCall> call = reader.read();
    if (!call) {
      // The search starts again at the tag's opening, since the failed reader may have stopped
      // anywhere.
      const std::size_t close = page.find("%>", open + 2);
      if (close == std::string::npos) {
        faults.push_back("unclosed page-function tag");
        // Rewinding to the tag lets the final write send it and all that follows unchanged.
        at = open;
        break;
      }
      faults.push_back("malformed page-function tag: " + page.substr(open, close + 2 - open));
      at = close + 2;
      continue;
    }
    at = reader.position();
    const auto callback = callbacks.find(call->name);
    if (callback == callbacks.end()) {
      // The tag yields no output, but the rest of the page is still expanded.
      faults.push_back("unknown page function " + call->name);
      continue;
    }
    (*callback->second)(call->args, out);
  }
  // Writes the text after the last tag, or the whole page when it has none.
  out.write(page.data() + at, static_cast<std::streamsize>(page.size() - at));
}

}  // namespace Quorvel
