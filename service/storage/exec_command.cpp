/*
 * Splits a command text into arguments, resolves the program through PATH and starts it with
 * posix_spawn, never through a shell. RunCommand first reaps any exited children, then calls
 * SplitCommandLine and FindProgram, and spawns the program only when one was found. The child
 * keeps only descriptors 0 to 2, gets SIGPIPE at its default and an empty signal mask, and is
 * waited for only when sync is set. ReplacePlaceholders stands apart and substitutes strings in a
 * text.
 */
#include "exec_command.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output.h"

extern char** environ;

// Example: the text x\\"y z" has two backslashes before a quote, which give one backslash, and
// that quote opens a quoted run, so the result is one argument, x\y z.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      char c = line[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        // With an even count the quote is left unconsumed, so the quote branch below toggles
        // quoting.
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // A bare "" still reaches this push, so it yields an empty argument.
    args.push_back(arg);
  }
  return args;
}

std::string ReplacePlaceholders(const std::string& text,
                                const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      // The first matching entry in values order wins. With "#a" listed before "#ab", the text
      // "#ab" becomes the value of "#a" followed by "b".
      if (!placeholder.empty() && text.compare(i, placeholder.size(), placeholder) == 0) {
        out += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return name;
  const char* env = getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing empty entry be seen. For "/bin:", start reaches 5 and the empty entry
  // is read and then skipped.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would mean the working directory: never searched.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // stat follows symbolic links, so a link to an executable regular file qualifies, while
    // directories do not.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

void ReapFinishedChildren() {
  // Stops at 0, when children are still running, or at -1, when none are left.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool RunCommand(const std::string& commandLine, bool sync) {
  ReapFinishedChildren();
  std::vector<std::string> args = SplitCommandLine(commandLine);
  std::string program = args.empty() ? std::string() : FindProgram(args[0]);
  // Starting at ENOENT sends an empty line or an unfound program to the error path without
  // spawning.
  int rc = ENOENT;
  pid_t pid = -1;
  if (!program.empty()) {
    std::vector<char*> argv;
    // The argv entries point into the strings in args, so args must stay alive until posix_spawn
    // returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The listening socket and the association's connection must not outlive us in a command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the toolkit ignores it; a command expects the default
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  if (rc != 0) {
    PrintErr("storescp: Error while executing command '%s'.\n", commandLine.c_str());
    return false;
  }
  if (sync) {
    int status = 0;
    // The wait is retried only after a signal interruption. Any other failure ends the wait
    // silently.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return true;
}
