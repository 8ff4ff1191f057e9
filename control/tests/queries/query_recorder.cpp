// Stands in for the service program in a test build of the control library: it records what it was
// started with and plays back a prepared output.
//   QREC_LOG     file that receives the working directory and every argument, each ended by a NUL byte
//   QREC_OUTPUT  file whose content is written to standard output (none: no output)
//   QREC_EXIT    the exit code (default 0)
// For the store server's runs, which come several per operation:
//   QREC_RUNS    file to which every run appends one record: pid, working directory and every argument,
//                each ended by a NUL byte, the record ended by a newline
//   QREC_SERVER  when set, a DSTORESCP run plays QREC_SERVER_OUTPUT (a byte 0x01 in it flushes and
//                pauses 200 ms, so the reader sees the text in separate reads), listens on 127.0.0.1 at
//                the port of its last parameter and ends with 1 when a connection sends the stop title
//                (never with QREC_IGNORE_STOP); a DECHOSCU run connects to the port of its last
//                parameter, sends its calling title (-aet) and ends with 0 when it could connect, else 1
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/association/stop_title.h"

namespace {

int PortOf(const char* parameter) {
  std::string p = parameter;
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  return std::atoi(p.c_str());
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int Serve(int port) {
  if (const char* out = std::getenv("QREC_SERVER_OUTPUT")) {
    for (const char* c = out; *c; ++c) {
      if (*c == '\x01') {
        std::fflush(stdout);
        ::usleep(200 * 1000);
      } else {
        std::fputc(*c, stdout);
      }
    }
    std::fflush(stdout);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    std::printf("cannot listen on %d\r\n", port);
    return 1;
  }
  const bool ignoreStop = std::getenv("QREC_IGNORE_STOP") != nullptr;
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[64] = {};
    const ssize_t n = ::read(c, buf, sizeof buf - 1);
    ::close(c);
    if (n > 0 && std::strcmp(buf, kStopAETitle) == 0 && !ignoreStop) return 1;
  }
}

int Echo(int argc, char** argv) {
  std::string calling;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-aet") == 0) calling = argv[i + 1];
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(PortOf(argv[argc - 1]));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  (void)!::write(fd, calling.data(), calling.size());
  ::close(fd);
  return 0;
}

}  // namespace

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
  if (const char* runs = std::getenv("QREC_RUNS")) {
    char cwd[4096];
    std::string record = std::to_string(::getpid()) + '\0' + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + '\0';
    for (int i = 0; i < argc; ++i) record += std::string(argv[i]) + '\0';
    record += '\n';
    const int fd = ::open(runs, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, record.data(), record.size());
      ::close(fd);
    }
  }
  if (std::getenv("QREC_SERVER") && argc >= 3) {
    if (std::strcmp(argv[1], "DSTORESCP") == 0) return Serve(PortOf(argv[argc - 1]));
    if (std::strcmp(argv[1], "DECHOSCU") == 0) return Echo(argc, argv);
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
