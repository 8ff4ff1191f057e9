// Extraction of the service program and its synchronous runs.
#include "control/QuillonImpl1.h"

#include "control/QuillonxResources.h"
#include "control/ServiceRuns.h"

#include <cstring>
#include <system_error>

namespace {

// The control library's own resources.
std::optional<quillon::ResourceBytes> FindLibraryResource(const std::string& type, const std::string& name) {
  auto found = win::FindResource(QuillonxResources(), type, name);
  if (!found) return std::nullopt;
  return quillon::ResourceBytes{found->data, found->size};
}

}  // namespace

std::string TQuillon::ServiceProgramPath() const { return quillon::ServiceProgramPath(TempFolder); }

bool TQuillon::ExtractServiceProgram(const std::string& type, const std::string& name, const std::string& path) {
  return quillon::ExtractServiceProgram(FindLibraryResource, type, name, path);
}

bool TQuillon::EnsureServiceProgram() { return quillon::EnsureServiceProgram(FindLibraryResource, TempFolder); }

void TQuillon::RenewServiceProgram() { quillon::RenewServiceProgram(FindLibraryResource, TempFolder); }

void TQuillon::RunServiceCapture(const CommandLine& command, const std::string& workDir, std::string& output,
                                 int32_t& exitCode) {
  output.clear();
  if (command.empty()) throw ax::ComError(E_INVALIDARG, "empty command line");
  const CommandLine args(command.begin() + 1, command.end());
  try {
    quillon::RunServiceCapture(command[0], args, workDir, output, exitCode);
  } catch (const std::system_error& e) {
    // The system's error for the failed start, as a failed status of the member (no message box).
    const int err = e.code().value();
    throw ax::ComError(static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(err) & 0xFFFFu)),
                       "cannot start " + quillon::CommandLineText(command[0], args) + ": " + std::strerror(err));
  }
}

void TQuillon::DelayWithMessages(float milliseconds) { quillon::DelayWithMessages(milliseconds); }

std::string TQuillon::QuoteArgument(const std::string& value) { return quillon::QuoteArgument(value); }
