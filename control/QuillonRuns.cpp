// Extraction of the service program and its synchronous runs.
// Placeholder bodies: each answers E_NOTIMPL until the operations of this file are built.
#include "control/QuillonImpl1.h"

std::string TQuillon::ServiceProgramPath() const { return TempFolder + "QOLBENIX"; }
bool TQuillon::ExtractServiceProgram(const std::string&, const std::string&, const std::string&) { return false; }
bool TQuillon::EnsureServiceProgram() { return false; }
void TQuillon::RenewServiceProgram() {}
void TQuillon::RunServiceCapture(const CommandLine&, const std::string&, std::string& output, int32_t& exitCode) {
  output.clear();
  exitCode = 1;
  throw ax::ComError(E_NOTIMPL, "runs of the service program are not built yet");
}
void TQuillon::DelayWithMessages(float) {}
std::string TQuillon::QuoteArgument(const std::string& value) { return value; }
