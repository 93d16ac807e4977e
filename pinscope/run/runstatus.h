// How pinscope-run ends: as PROGRAM ended, or as a shell would when
// PROGRAM cannot be run.
#pragma once

// The status a shell gives for a command it cannot run because of error:
// 127 for one that is not there (ENOENT), 126 for every other reason.
int exec_failure_status(int error);

// How pinscope-run ends.
struct ending {
  int status = 0;  // the exit status, when signal is 0
  int signal = 0;  // the signal to end by (as PROGRAM did); 0 for an exit
};

// The ending for PROGRAM's wait status (waitpid's): its exit status, or
// its signal; under strict_problem (-strict, and the check found a
// problem) an exit status 0 becomes 2, and nothing else changes.
ending ending_of(int wait_status, bool strict_problem);

// Ends the process as e says: exits with its status, or sets RLIMIT_CORE
// to 0 (our core must never replace PROGRAM's), restores the signal's
// default action, unblocks it and raises it (128 + signal should it
// survive that).
[[noreturn]] void end_as(const ending &e);
