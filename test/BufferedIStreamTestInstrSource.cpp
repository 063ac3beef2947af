/*
 * Reads a whole script into memory, then hands its instructions to a sink, one for each call.
 */
#include <quorvel/BufferedIStreamTestInstrSource>

#include <quorvel/TestInstructionSink>
#include <quorvel/TraceScope>

#include "ScriptLineReader.h"
#include "TestLoggers.h"

namespace Quorvel {

BufferedIStreamTestInstrSource::~BufferedIStreamTestInstrSource() { delete m_pSink; }

bool BufferedIStreamTestInstrSource::load(std::istream& is) {
  TraceScope trace(testInstructionLogger(), "BufferedIStreamTestInstrSource::load");
  m_instructions.clear();
  ScriptLineReader reader;
  bool loaded = true;
  for (;;) {
    ScriptLineReader::Line line = reader.next(is);
    if (line.m_kind == ScriptLineReader::END_OF_SCRIPT) break;
    if (line.m_kind == ScriptLineReader::INVALID_LINE) {
      QUORVEL_ERROR(testInstructionLogger(), "invalid instruction");
      loaded = false;
      // Instructions read before the bad line stay loaded and can still be delivered, although the
      // result is false.
      break;
    }
    m_instructions.emplace_back(line.m_pInstruction.release());
  }
  m_uiPosition = 0;
  return loaded;
}

void BufferedIStreamTestInstrSource::setInstructionSink(TestInstructionSink* sink) {
  // The source owns its sink; after a null one, getInstruction returns false.
  delete m_pSink;
  m_pSink = sink;
}

bool BufferedIStreamTestInstrSource::getInstruction() {
  if (m_pSink == nullptr) return false;
  // With two instructions, the third call gets here; an empty script does at once.
  if (m_uiPosition >= m_instructions.size()) return m_pSink->endInstruction();
  // The position moves on before the sink runs, so a refused instruction is not offered again.
  return m_pSink->eatInstruction(*m_instructions[m_uiPosition++]);
}

}  // namespace Quorvel
