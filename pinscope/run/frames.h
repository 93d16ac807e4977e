// The frames and claims of pinscope-run's conversation with its
// collectors: a claim (or a collector's word) on the shared socket, one
// message each, and frames on the claiming collector's private socket, a
// 32-bit length in the host's order and that many bytes.
#pragma once

#include <cstdint>
#include <string>

// The longest frame either side sends (the collector's MAX_FRAME): a
// longer one is a broken peer.
constexpr std::uint32_t max_frame = 256u << 20;

// One frame read whole from fd into out; false at the peer's end, an
// error or a frame longer than max_frame.
bool get_frame(int fd, std::string &out);

// Sends bytes as one frame on the socket fd (no SIGPIPE); false where the
// peer has gone or the send failed.
bool put_frame(int fd, const std::string &bytes);

// A message on the shared socket: its text and the private socket it
// carries (-1 when none came with it).
struct claim_message {
  std::string text;
  int fd = -1;
};

// The next message waiting on the shared socket, without blocking (its
// descriptor close-on-exec); false when none is waiting or the socket
// failed.
bool get_claim(int shared, claim_message &claim);
