#include "demo/DemoDefaults.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {

constexpr int kDesignPort = 104;

QString HomeFolder() {
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty()) return QString::fromLocal8Bit(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return QString::fromLocal8Bit(pw->pw_dir);
  return QDir::homePath();
}

}  // namespace

QString DefaultReceiveDir() { return QDir::cleanPath(HomeFolder() + "/DCM"); }

bool EnsureDefaultReceiveDir() {
  const QByteArray path = QFile::encodeName(DefaultReceiveDir());
  // chmod too: the umask may have taken more bits than the group's and others'.
  if (mkdir(path.constData(), 0700) == 0) return chmod(path.constData(), 0700) == 0;
  struct stat st {};
  return errno == EEXIST && stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanListenBelow1024() {
  // Asking the system is the only answer that covers root, capabilities and the range setting alike.
  // A port that someone else holds proves the permission as well as a free one. Nothing listens on
  // the probe, and the wildcard address is valid even where loopback is down.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kDesignPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool allowed = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EADDRINUSE;
  close(fd);
  return allowed;
}

int DefaultReceiverPort() { return CanListenBelow1024() ? kDesignPort : kUserReceiverPort; }

int DefaultMoveReceivePort() { return CanListenBelow1024() ? kDesignPort : kUserMoveReceivePort; }
