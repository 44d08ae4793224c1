/*
 * Feeds hand-built rtnetlink messages to the route table and checks whether it sees a usable way
 * out, then starts the live watcher once. The helpers build from the inside out: attributes go
 * into a payload, message() puts the header before it, and operator+ strings messages together
 * into one datagram. Each table case starts from an empty route table and applies its datagrams in
 * order, since later ones change what earlier ones set up.
 */
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/NetlinkRouteTable.h"
#include "platform/NetlinkWatcher.h"

namespace quillfern::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Messages laid out byte for byte as the kernel sends them.
Bytes message(std::uint16_t type, const Bytes& payload) {
  nlmsghdr header{};
  // nlmsg_len counts the header and the payload without the padding, while the buffer is padded to
  // 4 bytes so that another message can follow directly. A 16-byte ifinfomsg gives 16 + 16 = 32.
  header.nlmsg_len = NLMSG_LENGTH(payload.size());
  header.nlmsg_type = type;
  Bytes out(NLMSG_ALIGN(header.nlmsg_len), 0);
  std::memcpy(out.data(), &header, sizeof(header));
  std::memcpy(out.data() + NLMSG_HDRLEN, payload.data(), payload.size());
  return out;
}

// Appends one attribute at the end of the payload. rta_len leaves the padding out, but the payload
// grows by the aligned size, so the next attribute starts on a 4-byte boundary. A 4-byte value
// takes 4 + 4 = 8 bytes.
void appendAttribute(Bytes& payload, std::uint16_t type, const void* data, size_t size) {
  rtattr attr{};
  attr.rta_type = type;
  attr.rta_len = RTA_LENGTH(size);
  const size_t at = payload.size();
  payload.resize(at + RTA_ALIGN(attr.rta_len), 0);
  std::memcpy(payload.data() + at, &attr, sizeof(attr));
  std::memcpy(payload.data() + at + RTA_LENGTH(0), data, size);
}

Bytes link(std::uint16_t type, int index, unsigned flags) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  info.ifi_flags = flags;
  Bytes payload(NLMSG_ALIGN(sizeof(info)), 0);
  std::memcpy(payload.data(), &info, sizeof(info));
  return message(type, payload);
}

// The defaults describe a plain IPv4 default route (prefix length 0) in the main table through
// interface 2, so a case names only what differs. With type RTM_DELROUTE and nothing else set, it
// matches the route({}) added before.
struct Route {
  std::uint16_t type = RTM_NEWROUTE;
  int family = AF_INET;
  std::uint8_t dstLen = 0;
  std::uint8_t table = RT_TABLE_MAIN;
  std::uint8_t routeType = RTN_UNICAST;
  std::vector<int> oifs = {2};
  bool multipath = false;
  std::uint32_t metric = 0;
};

Bytes route(const Route& r) {
  rtmsg msg{};
  msg.rtm_family = static_cast<unsigned char>(r.family);
  msg.rtm_dst_len = r.dstLen;
  msg.rtm_table = r.table;
  msg.rtm_type = r.routeType;
  Bytes payload(NLMSG_ALIGN(sizeof(msg)), 0);
  std::memcpy(payload.data(), &msg, sizeof(msg));
  appendAttribute(payload, RTA_PRIORITY, &r.metric, sizeof(r.metric));
  if (r.multipath) {
    Bytes hops;
    // Each hop is a bare rtnexthop with no attributes of its own, so its length is just the
    // struct. The hops lie back to back inside the single RTA_MULTIPATH attribute.
    for (int oif : r.oifs) {
      rtnexthop hop{};
      hop.rtnh_len = sizeof(hop);
      hop.rtnh_ifindex = oif;
      const size_t at = hops.size();
      hops.resize(at + RTNH_ALIGN(sizeof(hop)), 0);
      std::memcpy(hops.data() + at, &hop, sizeof(hop));
    }
    appendAttribute(payload, RTA_MULTIPATH, hops.data(), hops.size());
  } else {
    for (int oif : r.oifs) appendAttribute(payload, RTA_OIF, &oif, sizeof(oif));
  }
  return message(r.type, payload);
}

// Joins messages into one datagram. This works without further padding because message() already
// rounds each one up to the netlink alignment.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both flags are needed for a link to count: the "carrier lost" case keeps IFF_UP alone and must
// end up unusable.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

TEST(NetlinkRouteTable, DecidesFromRecordedMessages) {
  const struct {
    const char* name;
    std::vector<Bytes> datagrams;
    bool usable;
  } kCases[] = {
      {"nothing known", {}, false},
      {"default route on an up link", {link(RTM_NEWLINK, 2, kUp) + route({})}, true},
      {"route arrives before its link", {route({}), link(RTM_NEWLINK, 2, kUp)}, true},
      {"link up without a default route", {link(RTM_NEWLINK, 2, kUp)}, false},
      {"only a subnet route", {link(RTM_NEWLINK, 2, kUp) + route({.dstLen = 24})}, false},
      {"carrier lost",
       {link(RTM_NEWLINK, 2, kUp) + route({}), link(RTM_NEWLINK, 2, IFF_UP)},
       false},
      {"link taken down", {link(RTM_NEWLINK, 2, kUp) + route({}), link(RTM_NEWLINK, 2, 0)}, false},
      {"link removed", {link(RTM_NEWLINK, 2, kUp) + route({}), link(RTM_DELLINK, 2, 0)}, false},
      {"default route deleted",
       {link(RTM_NEWLINK, 2, kUp) + route({}), route({.type = RTM_DELROUTE})},
       false},
      {"other default route stays",
       {link(RTM_NEWLINK, 2, kUp) + link(RTM_NEWLINK, 3, kUp) + route({}) +
            route({.oifs = {3}, .metric = 600}),
        route({.type = RTM_DELROUTE})},
       true},
      {"loopback does not count",
       {link(RTM_NEWLINK, 1, kUp | IFF_LOOPBACK) + route({.oifs = {1}})},
       false},
      {"local table ignored",
       {link(RTM_NEWLINK, 2, kUp) + route({.table = RT_TABLE_LOCAL})},
       false},
      {"unreachable route ignored",
       {link(RTM_NEWLINK, 2, kUp) + route({.routeType = RTN_UNREACHABLE})},
       false},
      {"ipv6 default route",
       {link(RTM_NEWLINK, 4, kUp) + route({.family = AF_INET6, .oifs = {4}})},
       true},
      {"multipath with one live hop",
       {link(RTM_NEWLINK, 2, IFF_UP) + link(RTM_NEWLINK, 5, kUp) +
        route({.oifs = {2, 5}, .multipath = true})},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NetlinkRouteTable table;
    // Relevant means that link or route messages were read, not that the answer changed: the
    // datagrams with ignored routes must report it too.
    for (const auto& d : c.datagrams) EXPECT_TRUE(table.apply(d).relevant);
    EXPECT_EQ(table.hasUsablePath(), c.usable);
  }
}

TEST(NetlinkRouteTable, SurvivesMalformedDatagrams) {
  NetlinkRouteTable table;
  Bytes good = link(RTM_NEWLINK, 2, kUp) + route({});
  // The link takes 32 bytes and the route 44, so the cuts run from 0 to 75 bytes. Cuts from 32 on
  // still hold a whole link message. No result is checked here; the point is that no read goes
  // past the end.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    table.apply(std::span<const std::uint8_t>(good.data(), cut));
  }
  Bytes lying = good;
  nlmsghdr header{};
  std::memcpy(&header, lying.data(), sizeof(header));
  // Claims 65535 bytes in a 76-byte datagram. The first header can't be believed, so the intact
  // route behind it must not be reached either.
  header.nlmsg_len = 0xFFFF;
  std::memcpy(lying.data(), &header, sizeof(header));
  EXPECT_FALSE(table.apply(lying).relevant);
  // The same table must still read a proper message after all the broken ones.
  EXPECT_TRUE(table.apply(message(NLMSG_DONE, Bytes(4, 0))).dumpDone);
}

TEST(NetlinkWatcher, LiveSocketReportsTheFirstDump) {
  // The mutex, condition and counter are declared before the watcher and so outlive it, as its
  // callback uses them by reference.
  std::mutex mutex;
  std::condition_variable reported;
  int reports = 0;
  // The reported value is ignored, since it depends on the network of the machine running the
  // test.
  auto watcher = NetlinkWatcher::start([&](bool) {
    std::lock_guard lock(mutex);
    ++reports;
    reported.notify_all();
  });
  if (!watcher) GTEST_SKIP() << watcher.error();
  // The lock is released before the watcher is destroyed, so a callback waiting for the mutex can
  // still finish. The counter in the wait condition catches a report that came before the wait
  // began.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(reported.wait_for(lock, std::chrono::seconds(10), [&] { return reports > 0; }));
}

}  // namespace
}  // namespace quillfern::platform
