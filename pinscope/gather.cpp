/*
 * Ranks above 0 each make one blocking send and return at once, while rank 0 fills a vector
 * indexed by rank and passes it to register_hosts.
 */
#include "gather.h"

#include <mpi.h>

#include <cstring>
#include <string>

hostinfo *gather_hosts(int rank, int nprocs, const char *hostname, std::vector<rankinfo> &ranks,
                       hostfigures &fig) {
  if (rank != 0) {
    MPI_Send(hostname, static_cast<int>(std::strlen(hostname)) + 1, MPI_CHAR, 0, TAG_HOST,
             MPI_COMM_WORLD);
    return nullptr;
  }
  std::vector<std::string> names(nprocs);
  names[0] = hostname;
  std::vector<char> buffer;
  for (int i = 1; i < nprocs; ++i) {
    // Learn the length first, so that a name of any length arrives whole.
    MPI_Status status;
    int count = 0;
    MPI_Probe(i, TAG_HOST, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_CHAR, &count);
    // The extra zero byte ends the text even when the message brings no NUL of its own.
    buffer.assign(static_cast<size_t>(count) + 1, '\0');
    MPI_Recv(buffer.data(), count, MPI_CHAR, i, TAG_HOST, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    names[i] = buffer.data();
  }
  return register_hosts(names, ranks, fig);
}
