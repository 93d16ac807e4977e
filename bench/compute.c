/* The job of bench/pinscope-run.sh: a hybrid computation of fixed size.
 *   pinscope_run_compute STEPS POINTS
 * Each of STEPS steps sums a function over this rank's POINTS points in a
 * parallel loop of the OpenMP team and adds the ranks' sums with
 * MPI_Allreduce; rank 0 prints the total, which depends on the ranks and
 * STEPS, POINTS alone (not on the team's size beyond rounding). A step
 * starts one parallel region, so the job's regions are STEPS per rank. */
#include <math.h>
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  const long steps = argc > 1 ? atol(argv[1]) : 100, points = argc > 2 ? atol(argv[2]) : 100000;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  double total = 0;
  for (long s = 0; s < steps; ++s) {
    double local = 0, sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : local)
    for (long i = 0; i < points; ++i) {
      const double x = (double)(i + rank * points) * 1e-6 + (double)s * 1e-3;
      local += sin(x) * exp(-x * 1e-3) / (1.0 + x * x);
    }
    MPI_Allreduce(&local, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    total += sum;
  }
  if (rank == 0) printf("total %.6f after %ld steps\n", total, steps);
  MPI_Finalize();
  return 0;
}
