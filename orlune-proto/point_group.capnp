@0xd6a7f4c3b2e19a04;
# The sensor's datagram: 32 points in four blocks of eight.

$import "/capnp/c++.capnp".namespace("orl::wire");

using import "header.capnp".OrluneHeader;
using import "point.capnp".PointData;

struct PointGroupHeader {
  sequenceNumber @0 :UInt32;  # byte 0
  groupWord1 @1 :UInt32;      # byte 4
  groupWord2 @2 :UInt32;      # byte 8
}

struct DataBlock {
  point0 @0 :PointData;
  point1 @1 :PointData;
  point2 @2 :PointData;
  point3 @3 :PointData;
  point4 @4 :PointData;
  point5 @5 :PointData;
  point6 @6 :PointData;
  point7 @7 :PointData;
}

struct PointGroup {
  header @0 :OrluneHeader;           # pointer 0
  groupHeader @1 :PointGroupHeader;  # pointer 1
  block0 @2 :DataBlock;              # pointer 2
  block1 @3 :DataBlock;
  block2 @4 :DataBlock;
  block3 @5 :DataBlock;              # pointer 5
}
