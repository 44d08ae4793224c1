// What the kernel's routing messages say about reachability: the network counts as usable
// while some default route leaves through a link that is up and running (not the loopback).
// Fed with the raw rtnetlink datagrams (dumps and multicast updates alike), so the decision
// can be tested on recorded messages without a socket.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>

namespace quillfern::platform {

class NetlinkRouteTable {
 public:
  struct Applied {
    bool relevant = false;  // the datagram held link or route messages
    bool dumpDone = false;  // it ended a dump (NLMSG_DONE)
    bool error = false;     // it held an error reply
  };

  // Applies every message of one datagram; malformed or truncated messages are skipped.
  Applied apply(std::span<const std::uint8_t> datagram);

  bool hasUsablePath() const;
  void clear();

 private:
  struct Link {
    bool up = false;
    bool loopback = false;
  };
  // A default route: address family, table, metric, type of service and gateway bytes.
  using RouteKey = std::tuple<int, std::uint32_t, std::uint32_t, int, std::string>;

  void applyLink(std::uint16_t type, std::span<const std::uint8_t> payload);
  void applyRoute(std::uint16_t type, std::span<const std::uint8_t> payload);

  std::map<int, Link> links_;                        // by interface index
  std::map<RouteKey, std::set<int>> defaultRoutes_;  // output interfaces of each route
};

}  // namespace quillfern::platform
