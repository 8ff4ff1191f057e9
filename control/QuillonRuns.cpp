// Extraction of the service program and its synchronous runs.
#include "control/QuillonImpl1.h"

#include "control/QuillonxResources.h"
#include "control/ServiceRuns.h"
#include "platform/win/files.h"
#include "platform/win/process.h"

#include <cstring>
#include <strings.h>
#include <system_error>

namespace {

// The control library's own resources.
std::optional<quillon::ResourceBytes> FindLibraryResource(const std::string& type, const std::string& name) {
  auto found = win::FindResource(QuillonxResources(), type, name);
  if (!found) return std::nullopt;
  quillon::ResourceBytes bytes{found->data, found->size};
  if (strcasecmp(type.c_str(), quillon::kServiceResourceType) == 0 &&
      strcasecmp(name.c_str(), quillon::kServiceResourceName) == 0)
    bytes.digest = QuillonxServiceDigest();
  return bytes;
}

}  // namespace

std::string TQuillon::ServiceProgramPath() const { return quillon::ServiceProgramPath(TempFolder); }

bool TQuillon::ExtractServiceProgram(const std::string& type, const std::string& name, const std::string& path) {
  return quillon::ExtractServiceProgram(FindLibraryResource, type, name, path);
}

bool TQuillon::EnsureServiceProgram() {
  // Another user may have taken the fixed folder's name since the control was made: the process then
  // has a folder of its own.
  if (!win::PreparePrivateFolder(TempFolder)) TempFolder = win::PrivateTempFolderPath();
  return quillon::EnsureServiceProgram(FindLibraryResource, TempFolder);
}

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
    throw ax::ComError(win::HResultFromErrno(err),
                       "cannot start " + quillon::CommandLineText(command[0], args) + ": " + std::strerror(err));
  }
}

CommandLine TQuillon::ServiceCommand(const std::vector<std::string>& args) const {
  CommandLine command{ServiceProgramPath()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool TQuillon::RunClient(const std::vector<std::string>& args, const std::string& workDir, std::string& output) {
  LastExitCode = 1;
  RunServiceCapture(ServiceCommand(args), workDir, output, LastExitCode);
  return LastExitCode == 0;
}

void TQuillon::DelayWithMessages(float milliseconds) { quillon::DelayWithMessages(milliseconds); }
