/*
 * Runs both ends of each conversation in one thread over socket pairs. Frames are written, then
 * read back, and a claim is built by hand with sendmsg so that get_claim has a real descriptor to
 * unpack. Since no second thread drains a socket, each send must fit its buffer and each blocking
 * read must find its bytes already there.
 */
#include "frames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

TEST(RunFrames, FramesComeBackWholeAndALongOneBreaksThePeer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string got;
  // The empty string takes get_frame's path without a second read; 70000 bytes are more than one
  // small read would bring.
  for (const std::string &bytes : {std::string("{\"rank\":0}"), std::string(), std::string(70000, 'x')}) {
    ASSERT_TRUE(put_frame(sv[0], bytes));
    ASSERT_TRUE(get_frame(sv[1], got));
    EXPECT_EQ(got, bytes);
  }
  // Only the four length bytes, 268435457, are sent: get_frame must refuse on these alone, or it
  // would block waiting for a body.
  const std::uint32_t too_long = max_frame + 1;
  ASSERT_EQ(write(sv[0], &too_long, sizeof too_long), static_cast<ssize_t>(sizeof too_long));
  EXPECT_FALSE(get_frame(sv[1], got));
  close(sv[0]);
  EXPECT_FALSE(get_frame(sv[1], got));  // the peer's end
  EXPECT_FALSE(put_frame(sv[1], "late"));
  close(sv[1]);
}

TEST(RunFrames, AClaimCarriesItsPrivateSocket) {
  int shared[2], priv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, shared), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, priv), 0);
  claim_message claim;
  EXPECT_FALSE(get_claim(shared[0], claim));  // nothing waiting: no block
  const char text[] = "claim 42 init";
  union {
    char c[CMSG_SPACE(sizeof(int))];
    cmsghdr align;
  } u{};
  iovec iov{const_cast<char *>(text), sizeof text - 1};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = u.c;
  mh.msg_controllen = sizeof u.c;
  cmsghdr *cm = CMSG_FIRSTHDR(&mh);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &priv[1], sizeof(int));
  ASSERT_GT(sendmsg(shared[1], &mh, 0), 0);
  // Sent before the first message is read: the two must come out one by one, not run together.
  ASSERT_EQ(send(shared[1], "quiet 42 1", 10, 0), 10);
  ASSERT_TRUE(get_claim(shared[0], claim));
  EXPECT_EQ(claim.text, "claim 42 init");
  ASSERT_GE(claim.fd, 0);
  ASSERT_TRUE(put_frame(claim.fd, "yes"));
  std::string got;
  ASSERT_TRUE(get_frame(priv[0], got));
  EXPECT_EQ(got, "yes");
  close(claim.fd);
  // The same claim object is used again, so its descriptor must go from the closed number back to
  // -1.
  ASSERT_TRUE(get_claim(shared[0], claim));
  EXPECT_EQ(claim.text, "quiet 42 1");
  EXPECT_EQ(claim.fd, -1);
  for (int fd : {shared[0], shared[1], priv[0], priv[1]}) close(fd);
}

}  // namespace
