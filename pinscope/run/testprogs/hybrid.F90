! A hybrid MPI+OpenMP program in Fortran for pinscope-run's job tests, built
! three times, once for each of the MPI library's Fortran bindings:
! -DBINDING_MPIF_H (include 'mpif.h'), -DBINDING_USE_MPI (use mpi) or
! -DBINDING_MPI_F08 (use mpi_f08). Given the argument "thread" it starts MPI
! through MPI_Init_thread, else through MPI_Init. Each OpenMP thread of its
! one parallel region writes "rank R thread N of T"; after MPI_Finalize the
! program writes "rank R of S done".
program hybrid
#if defined(BINDING_MPI_F08)
  use mpi_f08
#elif defined(BINDING_USE_MPI)
  use mpi
#endif
  use omp_lib
  implicit none
#if defined(BINDING_MPIF_H)
  include 'mpif.h'
#endif
  integer :: rank, size, ierr, provided
  character(len=16) :: arg

  call get_command_argument(1, arg)
  if (trim(arg) == 'thread') then
    call MPI_Init_thread(MPI_THREAD_FUNNELED, provided, ierr)
  else
    call MPI_Init(ierr)
  end if
  call MPI_Comm_rank(MPI_COMM_WORLD, rank, ierr)
  call MPI_Comm_size(MPI_COMM_WORLD, size, ierr)
  !$omp parallel
  !$omp critical
  write (*, '(a,i0,a,i0,a,i0)') 'rank ', rank, ' thread ', omp_get_thread_num(), &
    ' of ', omp_get_num_threads()
  !$omp end critical
  !$omp end parallel
  flush (6)
  call MPI_Barrier(MPI_COMM_WORLD, ierr)
  call MPI_Finalize(ierr)
  write (*, '(a,i0,a,i0,a)') 'rank ', rank, ' of ', size, ' done'
end program hybrid
