/*
 * Turns text into socket addresses and bound datagram sockets. resolve_socket_address first tries
 * a literal: dotted IPv4 with a port, or a bracketed IPv6 address with an optional numeric scope
 * and a port. Only when that fails does it ask getaddrinfo for the host part, and it writes the
 * port into every IPv4 or IPv6 result. bind_resolved then opens, sets up and binds each candidate
 * in order until one succeeds. The remaining functions wrap socket options and turn platform error
 * codes into Error values.
 */
#include "crates/udp_base/address.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orl::udp {
namespace {

// A decimal number of at least one digit that fits `max`; leading zeros allowed.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) {
  // Empty text is rejected; leading zeros pass, so "0080" gives 80.
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit: with max 0xFFFF, "65536" fails on its last digit.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<SocketAddress> parse_ipv6_socket_address(std::string_view text) {
  // "[" address ["%" scope] "]:" port
  auto close = text.find(']');
  if (text.size() < 2 || text.front() != '[' || close == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view inside = text.substr(1, close - 1);
  std::string_view rest = text.substr(close + 1);
  // Needs ':' plus at least one more character, so "[::1]" and "[::1]:" are rejected.
  if (rest.size() < 2 || rest.front() != ':') return std::nullopt;
  auto port = parse_decimal(rest.substr(1), 0xFFFF);
  if (!port) return std::nullopt;

  std::uint32_t scope_id = 0;
  // Only a numeric scope is accepted: "[fe80::1%2]:53" gives scope id 2, while an interface name
  // after '%' fails.
  if (auto percent = inside.find('%'); percent != std::string_view::npos) {
    auto scope = parse_decimal(inside.substr(percent + 1), 0xFFFFFFFFu);
    if (!scope) return std::nullopt;
    scope_id = *scope;
    inside = inside.substr(0, percent);
  }
  // inet_pton needs a null-terminated string, which a string_view slice does not provide.
  std::string literal(inside);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  if (::inet_pton(AF_INET6, literal.c_str(), &address.sin6_addr) != 1) return std::nullopt;
  address.sin6_port = htons(static_cast<std::uint16_t>(*port));
  address.sin6_scope_id = scope_id;
  return SocketAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

SocketAddress::SocketAddress(const sockaddr* address, socklen_t length) : length_(length) {
  std::memcpy(&storage_, address, std::min<std::size_t>(length, sizeof storage_));
}

SocketAddress SocketAddress::ipv4(in_addr address, std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr = address;
  v4.sin_port = htons(port);
  return SocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

std::uint16_t SocketAddress::port() const {
  if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (is_ipv6()) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
                sizeof text);
    // Brackets keep the port's colon apart from the address, the same form
    // parse_ipv6_socket_address reads.
    return fmt::format("[{}]:{}", text, port());
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text,
              sizeof text);
  return fmt::format("{}:{}", text, port());
}

std::optional<in_addr> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    // Counting stops at four digits, enough to see and reject a fourth one such as in
    // "1234.0.0.1".
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      ++digits;
    }
    // One to three digits, no leading zero in a multi-digit octet, at most 255.
    if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
    auto part = parse_decimal(text.substr(0, digits), 255);
    if (!part) return std::nullopt;
    value = (value << 8) | *part;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  in_addr address{};
  address.s_addr = htonl(value);
  return address;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  if (!text.empty() && text.front() == '[') return parse_ipv6_socket_address(text);
  // The last colon splits host from port, so an unbracketed IPv6 literal such as "::1:80" reaches
  // parse_ipv4 and fails.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv4(text.substr(0, colon));
  auto port = parse_decimal(text.substr(colon + 1), 0xFFFF);
  if (!ip || !port) return std::nullopt;
  return SocketAddress::ipv4(*ip, static_cast<std::uint16_t>(*port));
}

Result<std::vector<SocketAddress>> resolve_socket_address(std::string_view text) {
  // A literal skips the resolver and yields exactly one candidate.
  if (auto literal = parse_socket_address(text)) return std::vector<SocketAddress>{*literal};

  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error("invalid socket address");
  auto port = parse_decimal(text.substr(colon + 1), 0xFFFF);
  if (!port) return Error("invalid port value");
  std::string host(text.substr(0, colon));

  addrinfo hints{};
  // AF_UNSPEC returns both IPv4 and IPv6 results; SOCK_DGRAM keeps getaddrinfo from listing each
  // address once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // The resolver opens files and sockets of its own (hosts, the name server).
  platform::reserve_standard_streams();
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
#if !ORL_PLATFORM_WINDOWS
    // EAI_SYSTEM puts the cause in the system error code, so that text is returned instead of
    // gai_strerror's.
    if (rc == EAI_SYSTEM) return last_socket_error_value();
#endif
    return Error(fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Non-IP families are skipped; if every entry is skipped, the empty-list error below is
    // returned.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    SocketAddress address(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen));
    // The resolver was given no service; the port goes in here.
    if (address.is_ipv6()) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, a->ai_addr, sizeof v6);
      v6.sin6_port = htons(static_cast<std::uint16_t>(*port));
      address = SocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    } else {
      sockaddr_in v4{};
      std::memcpy(&v4, a->ai_addr, sizeof v4);
      v4.sin_port = htons(static_cast<std::uint16_t>(*port));
      address = SocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return Error("could not resolve to any addresses");
  // The addresses keep the resolver's order, which bind_resolved tries in turn.
  return addresses;
}

// Each candidate gets a fresh socket. A failed open, setup or bind moves on to the next candidate,
// and when none binds, the error of the last attempt is returned.
Result<UniqueSocket> bind_resolved(std::string_view text, SocketSetup setup) {
  ORL_ASSIGN_OR_RETURN(auto candidates, resolve_socket_address(text));
  Error last_error("could not resolve to any addresses");
  for (const auto& address : candidates) {
    UniqueSocket socket(platform::open_datagram_socket(address.family()));
    if (!socket.valid()) {
      last_error = last_socket_error_value();
      continue;
    }
    if (setup != nullptr) {
      if (Status status = setup(socket.get(), address.family()); !status.ok()) {
        last_error = std::move(status).error();
        continue;
      }
    }
    if (::bind(socket.get(), address.data(), address.size()) == 0) return socket;
    // Taken before the socket closes, which may set another error.
    last_error = last_socket_error_value();
  }
  return last_error;
}

// Setting IP_MULTICAST_ALL and IPV6_MULTICAST_ALL to 0 limits multicast delivery to groups this
// socket joined. Where the headers lack an option, that step is skipped and success is returned.
Status hear_only_joined_groups(platform::SocketHandle handle, int family) {
#if defined(IP_MULTICAST_ALL)
  // IPv4 groups; set on an IPv6 socket too, which takes IPv4 datagrams as mapped addresses.
  ORL_TRY(set_int_option(handle, IPPROTO_IP, IP_MULTICAST_ALL, 0));
#endif
#if defined(IPV6_MULTICAST_ALL)
  if (family == AF_INET6) {
    // Kernels before 4.20 know no such option: the socket stays as they made it.
    const int off = 0;
    if (::setsockopt(handle, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off) != 0 &&
        platform::last_socket_error() != ENOPROTOOPT) {
      return last_socket_error_value();
    }
  }
#else
  (void)family;
#endif
  return {};
}

Status set_int_option(platform::SocketHandle handle, int level, int name, int value) {
  // The char pointer cast suits setsockopt signatures that take either char* or void*.
  if (::setsockopt(handle, level, name, reinterpret_cast<const char*>(&value), sizeof value) !=
      0) {
    return last_socket_error_value();
  }
  return {};
}

Result<int> get_int_option(platform::SocketHandle handle, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(handle, level, name, reinterpret_cast<char*>(&value), &length) != 0) {
    return last_socket_error_value();
  }
  return value;
}

Error last_socket_error_value() {
  return Error(platform::os_error_text(platform::last_socket_error()));
}

Error error_value(const std::error_code& ec) {
  // Codes of the system category are rendered by os_error_text; other categories use their own
  // message.
  if (ec.category() == std::system_category()) return Error(platform::os_error_text(ec.value()));
  return Error(ec.message());
}

}  // namespace orl::udp
