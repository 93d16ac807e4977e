/*
 * Carries length-prefixed frames over a stream socket, and picks single messages, with a
 * descriptor where one came along, off a shared socket. Stream calls may move fewer bytes than
 * asked, so both directions loop until the whole count is through. Nothing is remembered between
 * calls: a frame given up halfway leaves the stream out of step, and the descriptor is of no more
 * use for frames.
 */
#include "frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool get_all(int fd, void *p, std::size_t n) {
  auto *c = static_cast<char *>(p);
  while (n > 0) {
    const ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

bool get_frame(int fd, std::string &out) {
  std::uint32_t n = 0;
  // The length is checked before the buffer is made, so a broken peer cannot make this side
  // allocate up to 4 GiB.
  if (!get_all(fd, &n, sizeof n) || n > max_frame) return false;
  out.assign(n, '\0');
  return n == 0 || get_all(fd, out.data(), n);
}

bool put_frame(int fd, const std::string &bytes) {
  const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
  std::string all(reinterpret_cast<const char *>(&n), sizeof n);
  all += bytes;
  std::size_t done = 0;
  while (done < all.size()) {
    const ssize_t w = send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool get_claim(int shared, claim_message &claim) {
  char buf[256];
  // The union aligns the byte buffer as the cmsghdr read from it needs.
  union {
    char c[CMSG_SPACE(sizeof(int))];
    cmsghdr align;
  } u;
  iovec iov{buf, sizeof buf};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = u.c;
  mh.msg_controllen = sizeof u.c;
  const ssize_t n = recvmsg(shared, &mh, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n <= 0) return false;
  claim.text.assign(buf, static_cast<std::size_t>(n));
  // Callers reuse one claim for many messages: without the reset, a message with no descriptor
  // would show the one before's.
  claim.fd = -1;
  for (cmsghdr *cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
    if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS)
      std::memcpy(&claim.fd, CMSG_DATA(cm), sizeof claim.fd);
  return true;
}
