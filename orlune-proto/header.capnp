@0xd6a7f4c3b2e19a01;
# Message header shared by every message: what the message is, where it comes from, when it
# was made and which versions produced it.

$import "/capnp/c++.capnp".namespace("orl::wire");

struct Timestamp {
  seconds @0 :Int64;        # byte 0: seconds since the Unix epoch
  nanoseconds @1 :Int32;    # byte 8: nanoseconds added to seconds
}

struct OrluneVersion {
  major @0 :UInt8;             # byte 0
  minor @1 :UInt8;             # byte 1
  patch @2 :UInt8;             # byte 2
  componentRelease @3 :UInt8;  # byte 3: component * 16 + release type
}

enum MessageType {
  unknown @0;
  pointGroup @1;
  orluneFrame @2;
  heartbeat @3;
}

struct OrluneHeader {
  messageType @0 :MessageType;    # byte 0
  deviceType @1 :Int8;            # byte 2: -1 simulated, 0 unknown, 1..3 sensor models
  frameIndex @2 :UInt32;          # byte 4
  deviceNumber @3 :UInt16;        # byte 8
  timestamp @4 :Timestamp;        # pointer 0
  protoVersion @5 :OrluneVersion; # pointer 1
  apiVersion @6 :OrluneVersion;   # pointer 2
  firmwareVersion @7 :OrluneVersion;  # pointer 3
  hdlVersion @8 :OrluneVersion;   # pointer 4
}
