/*
 * Keeps a model of links and default routes, built from raw rtnetlink datagrams, and answers from
 * it whether some default route has a usable way out. apply() cuts a datagram into messages and
 * hands link and route messages to applyLink() and applyRoute(), which fill two maps joined by
 * interface index. hasUsablePath() makes that join when asked, so links and routes may arrive in
 * either order. Nothing here locks.
 */
#include "platform/NetlinkRouteTable.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace quillfern::platform {
namespace {

template <class T>
bool readStruct(std::span<const std::uint8_t> bytes, T& out) {
  if (bytes.size() < sizeof(T)) return false;
  std::memcpy(&out, bytes.data(), sizeof(T));
  return true;
}

// Calls `visit(type, payload)` for every attribute in `bytes`.
template <class F>
void forEachAttribute(std::span<const std::uint8_t> bytes, F&& visit) {
  while (bytes.size() >= sizeof(rtattr)) {
    rtattr attr{};
    std::memcpy(&attr, bytes.data(), sizeof(attr));
    // rta_len counts the 4-byte header too, so a smaller value would make the payload length below
    // wrap around, and one of 0 would never advance.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > bytes.size()) return;
    visit(attr.rta_type, bytes.subspan(RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0)));
    // Attributes start on 4-byte boundaries: a length of 5 steps by 8. The last one may lack its
    // padding, so the step can pass the end, where subspan would be undefined.
    const size_t step = RTA_ALIGN(attr.rta_len);
    if (step >= bytes.size()) return;
    bytes = bytes.subspan(step);
  }
}

std::uint32_t u32(std::span<const std::uint8_t> bytes) {
  std::uint32_t v = 0;
  if (bytes.size() >= sizeof(v)) std::memcpy(&v, bytes.data(), sizeof(v));
  return v;
}

}  // namespace

NetlinkRouteTable::Applied NetlinkRouteTable::apply(std::span<const std::uint8_t> datagram) {
  Applied applied;
  while (datagram.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, datagram.data(), sizeof(header));
    // A bad length leaves no way to find the next message, so the rest is dropped while the
    // messages before it stay applied.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) break;
    const auto payload = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
        applyLink(header.nlmsg_type, payload);
        applied.relevant = true;
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        applyRoute(header.nlmsg_type, payload);
        applied.relevant = true;
        break;
      case NLMSG_DONE:
        applied.dumpDone = true;
        break;
      case NLMSG_ERROR:
        applied.error = true;
        break;
      default:
        break;
    }
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= datagram.size()) break;
    datagram = datagram.subspan(step);
  }
  return applied;
}

void NetlinkRouteTable::applyLink(std::uint16_t type, std::span<const std::uint8_t> payload) {
  ifinfomsg info{};
  if (!readStruct(payload, info)) return;
  if (type == RTM_DELLINK) {
    links_.erase(info.ifi_index);
    return;
  }
  Link link;
  // IFF_RUNNING follows the operational state: carrier present and the link usable.
  link.up = (info.ifi_flags & IFF_UP) && (info.ifi_flags & IFF_RUNNING);
  link.loopback = info.ifi_flags & IFF_LOOPBACK;
  links_[info.ifi_index] = link;
}

void NetlinkRouteTable::applyRoute(std::uint16_t type, std::span<const std::uint8_t> payload) {
  rtmsg route{};
  if (!readStruct(payload, route)) return;
  // A destination prefix of length 0 matches every address, which makes it a default route; the
  // unicast test leaves out blackhole and unreachable ones.
  if (route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST) return;
  // The header's field has 8 bits, so RTA_TABLE, when present, replaces it with the full id, such
  // as 1000.
  std::uint32_t table = route.rtm_table;
  std::uint32_t metric = 0;
  std::string gateway;
  std::set<int> interfaces;
  const size_t attributesAt = NLMSG_ALIGN(sizeof(rtmsg));
  if (payload.size() < attributesAt) return;
  forEachAttribute(payload.subspan(attributesAt),
                   [&](unsigned short attrType, std::span<const std::uint8_t> value) {
                     switch (attrType) {
                       case RTA_TABLE:
                         table = u32(value);
                         break;
                       case RTA_PRIORITY:
                         metric = u32(value);
                         break;
                       case RTA_OIF:
                         interfaces.insert(static_cast<int>(u32(value)));
                         break;
                       case RTA_GATEWAY:
                         gateway.assign(reinterpret_cast<const char*>(value.data()), value.size());
                         break;
                       case RTA_MULTIPATH: {
                         auto hops = value;
                         while (hops.size() >= sizeof(rtnexthop)) {
                           rtnexthop hop{};
                           std::memcpy(&hop, hops.data(), sizeof(hop));
                           if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > hops.size())
                             break;
                           // One route can spread over several links, each with its own hop
                           // record. A hop of 16 bytes is 8 of rtnexthop and 8 of nested
                           // attributes, which the step jumps over unread.
                           interfaces.insert(hop.rtnh_ifindex);
                           const size_t step = RTNH_ALIGN(hop.rtnh_len);
                           if (step >= hops.size()) break;
                           hops = hops.subspan(step);
                         }
                         break;
                       }
                       default:
                         break;
                     }
                   });
  // The local and the other special tables hold no path to the outside.
  if (table != RT_TABLE_MAIN && table != RT_TABLE_DEFAULT) return;
  // The metric is part of the key, so default routes with metrics 100 and 600 stand side by side,
  // and deleting one leaves the other.
  const RouteKey key{route.rtm_family, table, metric, route.rtm_tos, gateway};
  if (type == RTM_DELROUTE) {
    defaultRoutes_.erase(key);
  } else {
    defaultRoutes_[key] = interfaces;
  }
}

bool NetlinkRouteTable::hasUsablePath() const {
  for (const auto& [key, interfaces] : defaultRoutes_) {
    for (const int index : interfaces) {
      const auto link = links_.find(index);
      // A route whose link is unknown or was deleted does not count; one good link out of several
      // hops is enough.
      if (link != links_.end() && link->second.up && !link->second.loopback) return true;
    }
  }
  return false;
}

void NetlinkRouteTable::clear() {
  links_.clear();
  defaultRoutes_.clear();
}

}  // namespace quillfern::platform
