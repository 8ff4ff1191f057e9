// Stands in for the service program in a test build of the control library: it records what it was
// started with and plays back a prepared output.
//   QREC_LOG     file that receives the working directory and every argument, each ended by a NUL byte
//   QREC_OUTPUT  file whose content is written to standard output (none: no output)
//   QREC_EXIT    the exit code (default 0)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("QREC_LOG")) {
    if (FILE* f = std::fopen(log, "wb")) {
      char cwd[4096];
      const char* dir = ::getcwd(cwd, sizeof cwd) ? cwd : "?";
      std::fwrite(dir, 1, std::char_traits<char>::length(dir) + 1, f);
      for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, f);
      std::fclose(f);
    }
  }
  if (const char* out = std::getenv("QREC_OUTPUT")) {
    if (FILE* f = std::fopen(out, "rb")) {
      char buf[8192];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stdout);
      std::fclose(f);
    }
  }
  const char* code = std::getenv("QREC_EXIT");
  return code ? std::atoi(code) : 0;
}
