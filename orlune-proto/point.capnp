@0xd6a7f4c3b2e19a03;
# One measured point. Data section: 6 words; bytes 42..47 are unused.

$import "/capnp/c++.capnp".namespace("orl::wire");

# 1 marks a valid point; 16 is set by the noise filter, 21 by the synthetic generator. The
# other values come from the sensor and are carried through unchanged.
enum DropReason {
  none @0;
  valid @1;
  lowSignal @2;
  saturated @3;
  outOfRange @4;
  tooClose @5;
  ambiguous @6;
  multiReturn @7;
  blockage @8;
  interference @9;
  ghost @10;
  calibration @11;
  thermal @12;
  rangeGate @13;
  velocityLimit @14;
  edge @15;
  noise @16;
  reserved17 @17;
  reserved18 @18;
  reserved19 @19;
  reserved20 @20;
  syntheticDrop @21;
}

struct PointData {
  nanosecsSinceFrame @0 :Int32;     # byte 0
  pointIndex @1 :UInt32;            # byte 4: azimuth * 4096 + elevation
  x @2 :Float32;                    # byte 8
  y @3 :Float32;                    # byte 12
  z @4 :Float32;                    # byte 16
  radialVel @5 :Float32;            # byte 20
  snrLinear @6 :Float32;            # byte 24
  calibratedReflectance @7 :Float32;  # byte 28
  noiseMeanEstimate @8 :Float32;    # byte 32
  minRampSnr @9 :Float32;           # byte 36
  dropReason @10 :DropReason;       # byte 40
}
