"""A UDP port that the system picked as free a moment ago, for the demo, benchmarks and tests,
so that programs running side by side on one machine never share a fixed port."""
import socket


def free_udp_port(address="0.0.0.0"):
    """A UDP port that was free on the IPv4 `address` a moment ago: the system picks it for a
    socket bound to port 0, which is then closed. Ask on the address the port will be bound
    to; a port free on "0.0.0.0" (where a multicast client binds) is free on every address."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]
