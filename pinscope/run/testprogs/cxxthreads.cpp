// A hybrid C++ program for pinscope-run's job tests whose own threads are
// std::threads, started through libstdc++:
//   cxxthreads [CPU]
// Between MPI_Init and MPI_Finalize it runs one OpenMP parallel region and
// starts two std::threads: "cxx-quick", which ends at once, and
// "cxx-bound", which waits until after MPI_Finalize; when CPU is given the
// main thread binds cxx-bound to CPU through pthread_setaffinity_np on its
// native_handle. It writes "omp N of T" for each OpenMP thread, then
// "bound CPU STATUS" (STATUS pthread_setaffinity_np's) where it bound, and
// "done".
#include <mpi.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  const int cpu = argc > 1 ? std::atoi(argv[1]) : -1;
#pragma omp parallel
  {
#pragma omp critical
    std::printf("omp %d of %d\n", omp_get_thread_num(), omp_get_num_threads());
  }
  std::thread quick([] {});
  pthread_setname_np(quick.native_handle(), "cxx-quick");
  quick.join();

  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread bound([&] {
    std::unique_lock<std::mutex> hold(lock);
    wake.wait(hold, [&] { return stopping; });
  });
  pthread_setname_np(bound.native_handle(), "cxx-bound");
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    std::printf("bound %d %d\n", cpu, pthread_setaffinity_np(bound.native_handle(), sizeof set, &set));
  }
  std::fflush(stdout);
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  bound.join();
  std::printf("done\n");
  return 0;
}
