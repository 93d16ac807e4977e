// Preloaded into the ranks of a benchmark job (LD_PRELOAD): rank 0 adds up
// the time it spends in the MPI calls that move pinscope's records (the
// point-to-point receives and sends, probes, waits, the collectives and
// the communicator splits), and at MPI_Finalize writes one line on
// standard error:
//
//   mpitime: rank 0 S s in N calls, peak RSS K KiB
//
// S the seconds in those calls, N their number, K the process's peak
// resident size so far. Other ranks write nothing.

#include <mpi.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

double seconds = 0;
long calls = 0;

// Times the PMPI call f on rank 0 of MPI_COMM_WORLD.
template <class F>
int timed(F f) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = f();
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ++calls;
  return rc;
}

}  // namespace

extern "C" {

int MPI_Recv(void *buf, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
             MPI_Status *status) {
  return timed([&] { return PMPI_Recv(buf, count, type, source, tag, comm, status); });
}
int MPI_Irecv(void *buf, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
              MPI_Request *request) {
  return timed([&] { return PMPI_Irecv(buf, count, type, source, tag, comm, request); });
}
int MPI_Send(const void *buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm) {
  return timed([&] { return PMPI_Send(buf, count, type, dest, tag, comm); });
}
int MPI_Probe(int source, int tag, MPI_Comm comm, MPI_Status *status) {
  return timed([&] { return PMPI_Probe(source, tag, comm, status); });
}
int MPI_Wait(MPI_Request *request, MPI_Status *status) {
  return timed([&] { return PMPI_Wait(request, status); });
}
int MPI_Waitall(int n, MPI_Request requests[], MPI_Status statuses[]) {
  return timed([&] { return PMPI_Waitall(n, requests, statuses); });
}
int MPI_Scatter(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  return timed([&] {
    return PMPI_Scatter(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm);
  });
}
int MPI_Gather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
               int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  return timed([&] {
    return PMPI_Gather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm);
  });
}
int MPI_Gatherv(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                const int recvcounts[], const int displs[], MPI_Datatype recvtype, int root,
                MPI_Comm comm) {
  return timed([&] {
    return PMPI_Gatherv(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, root, comm);
  });
}
int MPI_Allgather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  return timed([&] {
    return PMPI_Allgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
  });
}
int MPI_Comm_split(MPI_Comm comm, int colour, int key, MPI_Comm *out) {
  return timed([&] { return PMPI_Comm_split(comm, colour, key, out); });
}
int MPI_Comm_split_type(MPI_Comm comm, int type, int key, MPI_Info info, MPI_Comm *out) {
  return timed([&] { return PMPI_Comm_split_type(comm, type, key, info, out); });
}

int MPI_Finalize() {
  int rank = -1;
  PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "mpitime: rank 0 %.4f s in %ld calls, peak RSS %ld KiB\n", seconds, calls,
                 usage.ru_maxrss);
  }
  return PMPI_Finalize();
}

}  // extern "C"
