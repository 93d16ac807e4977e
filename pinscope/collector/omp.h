/* The OpenMP numbers of the threads: libgomp's wrapped team starts
 * (the wrapped names GOMP_parallel* are exported) and LLVM's runtime's
 * tools interface (ompt_start_tool), which each note the number, level
 * and team of the threads on their records. */
#ifndef PINSCOPE_COLLECTOR_OMP_H
#define PINSCOPE_COLLECTOR_OMP_H

/* In a forked child: the caller's notes of its team and starter are
 * forgotten (the list of threads starts again). */
void omp_forked(void);

#endif
