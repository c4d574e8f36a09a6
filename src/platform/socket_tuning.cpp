#include "platform/socket_tuning.h"

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace corvane::platform {

void SetTcpKeepAlive(std::intptr_t s, std::chrono::seconds period) {
#ifdef _WIN32
  tcp_keepalive ka{};
  ka.onoff = 1;
  ka.keepalivetime = static_cast<ULONG>(period.count() * 1000);
  ka.keepaliveinterval = static_cast<ULONG>(period.count() * 1000);
  DWORD ret = 0;
  WSAIoctl(static_cast<SOCKET>(s), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &ret, nullptr,
           nullptr);
#else
  int fd = static_cast<int>(s);
  int on = 1;
  int secs = static_cast<int>(period.count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
#endif
}

}  // namespace corvane::platform
