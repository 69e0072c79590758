// The UDP transport: receivers and senders for unicast and IPv4 multicast.
//
//   config.h        UdpReceiverConfig, MulticastReceiverConfig, UdpSenderConfig
//   address.h       address texts and the sockets bound from them
//   modes.h         Socket: a blocking socket, or one registered with an asio::io_context
//   udp_receiver.h  UdpReceiver
//   udp_sender.h    UdpSender
//   cbind/          the raw UDP C exports
//
// Including this header brings in the whole transport.
#pragma once

#include "crates/udp_base/address.h"
#include "crates/udp_base/config.h"
#include "crates/udp_base/modes.h"
#include "crates/udp_base/udp_receiver.h"
#include "crates/udp_base/udp_sender.h"
