/*
 * Walks a request body from one '<' to the next with a single cursor and returns the first reason
 * to refuse it, or an empty string. The encoding is tested before the scan, which compares single
 * bytes with ASCII characters. Cursor, open-element depth and namespace count belong to a scanner
 * built for one call, and its helpers move the cursor on as they read, so their order matters.
 * Text between tags is skipped, and tag names are measured but not matched with each other.
 */
#include "OAMRequestShape.h"

#include <cstring>

#include "OAMRequestEncoding.h"

namespace Quorvel {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Scans the markup once: each byte is looked at a bounded number of times.
class Scanner {
public:
  explicit Scanner(const std::string& text) : m_text(text) {}

  std::string problem() {
    for (m_at = m_text.find('<'); m_at != std::string::npos && m_at < m_text.size(); m_at = m_text.find('<', m_at)) {
      ++m_at;
      // The two longer openers must be tested before the plain "!", which ends at the first '>':
      // the comment "<!-- a > b -->" would otherwise end after "a", and its rest would be scanned
      // as markup.
      if (startsWith("!--")) {
        if (!skipPast("-->")) return neverClosed("a comment");
      } else if (startsWith("![CDATA[")) {
        if (!skipPast("]]>")) return neverClosed("a CDATA section");
      } else if (startsWith("?") || startsWith("!")) {
        if (!skipPast(">")) return neverClosed("a processing instruction or declaration");
      } else if (startsWith("/")) {
        ++m_at;
        if (nameTooLong()) return nameProblem();
        while (m_at < m_text.size() && isSpace(m_text[m_at])) ++m_at;
        if (m_at < m_text.size() && m_text[m_at] != '>') return notWellFormed("an end tag holds more than its name");
        // A stray end tag leaves the depth at 0 instead of wrapping the unsigned count.
        if (m_uiDepth > 0) --m_uiDepth;
      } else {
        const std::string problem = startTag();
        // Text that ends inside a start tag gives an empty problem: the scan stops and leaves the
        // refusal to the parser.
        if (!problem.empty() || m_at >= m_text.size()) return problem;
      }
    }
    return "";
  }

private:
  // After "<": the name, the attributes and the tag's end.
  std::string startTag() {
    if (nameTooLong()) return nameProblem();
    std::size_t attributes = 0;
    for (;;) {
      while (m_at < m_text.size() && isSpace(m_text[m_at])) ++m_at;
      if (m_at >= m_text.size()) return "";
      if (m_text[m_at] == '>' || startsWith("/>")) {
        // Only '>' opens a level, since "/>" closes its own element. The 64th nested level passes
        // and the 65th is refused.
        if (m_text[m_at] == '>' && ++m_uiDepth > OAMRequestShape::MAX_DEPTH) {
          return "its elements are nested deeper than " + std::to_string(OAMRequestShape::MAX_DEPTH) + " levels";
        }
        return "";
      }
      const std::size_t name = m_at;
      // The name can be empty, as at a stray '/', without stalling the loop: the test for a quote
      // below then refuses it.
      if (nameTooLong()) return nameProblem();
      if (++attributes > OAMRequestShape::MAX_ATTRIBUTES) {
        return "an element holds more than " + std::to_string(OAMRequestShape::MAX_ATTRIBUTES) + " attributes";
      }
      const std::size_t length = m_at - name;
      // Counts "xmlns" and "xmlns:a" but not "xmlnsa". The count runs over the whole body and does
      // not fall when an element closes.
      if ((length == 5 || (length > 5 && m_text[name + 5] == ':')) && m_text.compare(name, 5, "xmlns") == 0 &&
          ++m_uiNamespaces > OAMRequestShape::MAX_NAMESPACES) {
        return "it declares more than " + std::to_string(OAMRequestShape::MAX_NAMESPACES) + " namespaces";
      }
      while (m_at < m_text.size() && (isSpace(m_text[m_at]) || m_text[m_at] == '=')) ++m_at;
      // The SOAP engine reads on past an unquoted value: what follows must
      // not reach it unchecked.
      if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\'')) {
        return notWellFormed("an attribute without a quoted value");
      }
      // Looks for the same quote that opened the value, so a '>' or the other quote inside it is
      // not taken for markup.
      const std::size_t end = m_text.find(m_text[m_at], m_at + 1);
      if (end == std::string::npos) return neverClosed("an attribute value");
      m_at = end + 1;
    }
  }

  // Moves past a name; whether it is over the limit.
  bool nameTooLong() {
    // A zero byte ends a name too, because strchr also finds the terminator of its list.
    const std::size_t start = m_at;
    while (m_at < m_text.size() && !isSpace(m_text[m_at]) && std::strchr("=/>\"'<", m_text[m_at]) == nullptr) ++m_at;
    return m_at - start > OAMRequestShape::MAX_NAME_BYTES;
  }
  // Markup the scan cannot read through: a parser may read on past it, so
  // the rest would go unchecked.
  static std::string notWellFormed(const std::string& what) { return "it is not well-formed XML (" + what + ")"; }
  static std::string neverClosed(const std::string& what) { return notWellFormed(what + " never closed"); }
  static std::string nameProblem() {
    return "a name is longer than " + std::to_string(OAMRequestShape::MAX_NAME_BYTES) + " bytes";
  }

  // The cursor may equal the text's size, as after a final '<', where compare finds no match;
  // beyond the size it would throw.
  bool startsWith(const char* text) const { return m_text.compare(m_at, std::strlen(text), text) == 0; }
  bool skipPast(const char* end) {
    const std::size_t found = m_text.find(end, m_at);
    if (found == std::string::npos) return false;
    m_at = found + std::strlen(end);
    return true;
  }

  const std::string& m_text;
  std::size_t m_at = 0;
  std::size_t m_uiDepth = 0;
  std::size_t m_uiNamespaces = 0;
};

}  // namespace

std::string OAMRequestShape::problem(const std::string& body) {
  const OAMRequestEncoding encoding(body);
  if (!encoding.readable()) return "it is in " + encoding.name() + ", which the service does not read: send UTF-8";
  return Scanner(body).problem();
}

}  // namespace Quorvel
