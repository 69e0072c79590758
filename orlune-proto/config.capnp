@0xd6a7f4c3b2e19a02;
# The configuration text that travels with a frame.

$import "/capnp/c++.capnp".namespace("orl::wire");

struct OrluneSdlConfig {
  fullConfig @0 :Text;  # pointer 0; valid UTF-8
}
