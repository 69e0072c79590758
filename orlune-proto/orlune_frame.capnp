@0xd6a7f4c3b2e19a05;
# A whole frame: the message the library builds, hands to C callers and stores in data logs.

$import "/capnp/c++.capnp".namespace("orl::wire");

using import "header.capnp".OrluneHeader;
using import "config.capnp".OrluneSdlConfig;
using import "point.capnp".PointData;

struct OrluneFrame {
  header @0 :OrluneHeader;      # pointer 0
  config @1 :OrluneSdlConfig;   # pointer 1
  points @2 :List(PointData);   # pointer 2: inline-composite, 6 data words per element
}
