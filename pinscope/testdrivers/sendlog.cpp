// Test library, preloaded into each rank (LD_PRELOAD): logs every
// point-to-point send and every broadcast, scatter and gather the program
// calls,
// then passes the call on to the MPI library's own entry (PMPI). Each
// process appends to $SENDLOG_DIR/PID, one line per call, in call order:
//
//   send TAG COUNT      MPI_Send or MPI_Isend to rank 0 (the only receiver)
//   bcast COUNT         MPI_Bcast
//   scatter             MPI_Scatter
//   gather              MPI_Gather, MPI_Gatherv or MPI_Allgather
//
// The lines of rank R are preceded by "rank R" once, at its first call.

#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void log_line(const std::string &line) {
  const char *dir = std::getenv("SENDLOG_DIR");
  if (!dir) return;
  static bool named = false;
  const std::string path = std::string(dir) + "/" + std::to_string(getpid());
  std::FILE *f = std::fopen(path.c_str(), "a");
  if (!f) return;
  if (!named) {
    int rank = -1;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::fprintf(f, "rank %d\n", rank);
    named = true;
  }
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

}  // namespace

extern "C" {

int MPI_Send(const void *buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm) {
  log_line("send " + std::to_string(tag) + " " + std::to_string(count));
  return PMPI_Send(buf, count, type, dest, tag, comm);
}

int MPI_Isend(const void *buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm,
              MPI_Request *request) {
  log_line("send " + std::to_string(tag) + " " + std::to_string(count));
  return PMPI_Isend(buf, count, type, dest, tag, comm, request);
}

int MPI_Bcast(void *buf, int count, MPI_Datatype type, int root, MPI_Comm comm) {
  log_line("bcast " + std::to_string(count));
  return PMPI_Bcast(buf, count, type, root, comm);
}

int MPI_Scatter(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  log_line("scatter");
  return PMPI_Scatter(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm);
}

int MPI_Gather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
               int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  log_line("gather");
  return PMPI_Gather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm);
}

int MPI_Gatherv(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                const int recvcounts[], const int displs[], MPI_Datatype recvtype, int root,
                MPI_Comm comm) {
  log_line("gather");
  return PMPI_Gatherv(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, root,
                      comm);
}

int MPI_Allgather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  log_line("gather");
  return PMPI_Allgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}

}  // extern "C"
