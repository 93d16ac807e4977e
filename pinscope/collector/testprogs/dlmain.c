/* A program that links neither MPI nor OpenMP: it loads its library
 * (argument 1: mpipart's path) with RTLD_LOCAL and runs it. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
  void *lib = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
  int (*run)(void) = lib ? (int (*)(void))dlsym(lib, "mpipart_run") : NULL;
  if (!run) {
    fprintf(stderr, "dlmain: %s\n", dlerror());
    return 2;
  }
  return run();
}
