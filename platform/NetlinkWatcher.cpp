/*
 * Follows the kernel's link and route state on a separate thread and passes a yes or no to the
 * callback. start() joins the multicast groups and starts run(), which asks for a link dump, then
 * a route dump, and after that lives on updates. Each datagram goes into a NetlinkRouteTable local
 * to run(), so the table needs no lock. The destructor ends the thread through an eventfd.
 */
#include "platform/NetlinkWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/NetlinkRouteTable.h"

namespace quillfern::platform {
namespace {

bool requestDump(int fd, std::uint16_t type, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.rtgen_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                sizeof(kernel)) >= 0;
}

}  // namespace

std::expected<std::unique_ptr<NetlinkWatcher>, std::string> NetlinkWatcher::start(
    Callback callback) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return std::unexpected(std::string("rtnetlink socket: ") + std::strerror(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // The groups are joined before the first dump is asked for, so a change made while a dump runs
  // still arrives on this socket.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    const std::string reason = std::string("rtnetlink bind: ") + std::strerror(errno);
    close(fd);
    return std::unexpected(reason);
  }
  const int wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeup < 0) {
    close(fd);
    return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  }
  std::unique_ptr<NetlinkWatcher> watcher(new NetlinkWatcher(fd, wakeup, std::move(callback)));
  // The thread starts once the object is complete; the raw pointer stays valid because the
  // destructor joins before the members go.
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

NetlinkWatcher::NetlinkWatcher(int socket, int wakeup, Callback callback)
    : socket_(socket), wakeup_(wakeup), callback_(std::move(callback)) {}

// run() does not read the eventfd, so it stays readable and the wakeup cannot be missed. Joining
// comes before closing, or the thread could poll a descriptor number already reused. The callback
// must not destroy the watcher, as a thread cannot join itself.
NetlinkWatcher::~NetlinkWatcher() {
  const std::uint64_t one = 1;
  (void)!write(wakeup_, &one, sizeof(one));
  if (thread_.joinable()) thread_.join();
  close(socket_);
  close(wakeup_);
}

void NetlinkWatcher::run() {
  NetlinkRouteTable table;
  // The dumps run one after the other: the kernel answers one dump per socket at a time.
  enum class Phase { links, routes, watching } phase = Phase::links;
  std::uint32_t sequence = 1;
  if (!requestDump(socket_, RTM_GETLINK, sequence)) phase = Phase::watching;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeup_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (;;) {
      const ssize_t n = recv(socket_, buffer.data(), buffer.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {
          // Updates were lost: start over from a fresh dump.
          table.clear();
          phase = Phase::links;
          requestDump(socket_, RTM_GETLINK, ++sequence);
          continue;
        }
        break;  // EAGAIN: drained
      }
      const auto applied =
          table.apply(std::span<const std::uint8_t>(buffer.data(), static_cast<size_t>(n)));
      // An error reply ends a phase just like the end of a dump, so a refused dump does not hold
      // up the next step.
      if (phase == Phase::links && (applied.dumpDone || applied.error)) {
        phase = Phase::routes;
        if (!requestDump(socket_, RTM_GETROUTE, ++sequence)) phase = Phase::watching;
        continue;
      }
      if (phase == Phase::routes && (applied.dumpDone || applied.error)) {
        phase = Phase::watching;
        // While the dumps run nothing is reported, because a half-filled table could read as no
        // path.
        callback_(table.hasUsablePath());
        continue;
      }
      if (phase == Phase::watching && applied.relevant) callback_(table.hasUsablePath());
    }
  }
}

}  // namespace quillfern::platform
