/* An MPI program that does what daemons and some launch wrappers do: it
 * closes every descriptor above the standard three at its start (but the
 * launcher's own, which its MPI library needs), then
 * opens socket pairs of its own until they hold every number up to
 * PINSCOPE_RUN_FD's and beyond (16 pairs where it is unset), so that one
 * of its own sockets gets the number an inherited descriptor had. Then
 * MPI_Init, an MPI_Allreduce of rank + 1 (rank 0 writes "sum S of N"),
 * MPI_Finalize, and after each of them a look into every one of its
 * sockets: a byte it never sent is said ("stray bytes in socket FD after
 * WHEN") and the program exits with 5. Each rank writes "rank R clean" at
 * its end.
 *   reexec   first executes itself again with LD_PRELOAD unset (and the
 *            argument "plain"), then goes on as above
 *   plain    closes nothing, opens no sockets */
#define _GNU_SOURCE
#include <errno.h>
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_FDS = 4096 };

/* Every descriptor above 2 closed but the one the launcher names in
 * PMI_FD (Hydra's), without which MPI_Init cannot reach it. */
static void close_all(void) {
  const char *pmi = getenv("PMI_FD");
  const long keep = pmi && *pmi ? strtol(pmi, NULL, 10) : -1;
  struct rlimit rl;
  long top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? (long)rl.rlim_cur
                                                                                  : 65536;
  if (top > 65536) top = 65536;
  for (long fd = 3; fd < top; ++fd)
    if (fd != keep) close((int)fd);
}

/* Opens socket pairs until their numbers pass want (at least 16 pairs);
 * the descriptors in fds, their count returned. */
static int open_pairs(int *fds, long want) {
  int n = 0;
  for (int pairs = 0; n + 2 <= MAX_FDS && (pairs < 16 || fds[n - 1] <= want); ++pairs) {
    int sv[2];
    if (socketpair(AF_UNIX, (pairs % 2 ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_NONBLOCK, 0, sv) != 0) {
      perror("socketpair");
      exit(6);
    }
    fds[n++] = sv[0];
    fds[n++] = sv[1];
  }
  return n;
}

/* Exits with 5 where any of the program's sockets holds a byte. */
static void look(const int *fds, int n, const char *when) {
  for (int i = 0; i < n; ++i) {
    char c;
    const ssize_t r = recv(fds[i], &c, 1, MSG_DONTWAIT | MSG_PEEK);
    if (r > 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      fprintf(stderr, "stray bytes in socket %d after %s\n", fds[i], when);
      exit(5);
    }
  }
}

int main(int argc, char **argv) {
  const int plain = argc > 1 && strcmp(argv[1], "plain") == 0;
  if (argc > 1 && strcmp(argv[1], "reexec") == 0) {
    unsetenv("LD_PRELOAD");
    char *again[] = {argv[0], "plain", NULL};
    execv("/proc/self/exe", again);
    perror("execv");
    return 6;
  }
  static int fds[MAX_FDS];
  int n = 0;
  if (!plain) {
    const char *run_fd = getenv("PINSCOPE_RUN_FD");
    close_all();
    n = open_pairs(fds, run_fd ? strtol(run_fd, NULL, 10) : 0);
  }
  MPI_Init(&argc, &argv);
  look(fds, n, "MPI_Init");
  int rank = 0, size = 1, sum = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int mine = rank + 1;
  MPI_Allreduce(&mine, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  look(fds, n, "MPI_Allreduce");
  if (rank == 0) printf("sum %d of %d\n", sum, size);
  MPI_Finalize();
  look(fds, n, "MPI_Finalize");
  printf("rank %d clean\n", rank);
  return 0;
}
