// The signals pinscope-run passes on to its program: caught through a
// self-pipe, judged by their sender, and sent on to the program (or its
// group) so that it has each exactly once.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <vector>

// Where the program runs, for the passing on of signals.
enum class signal_route {
  // In a process group of its own (pinscope-run's child, made its leader
  // before its exec): a signal to pinscope-run or to its group (the
  // launchers end and signal a rank through its group) reaches nothing of
  // the program's, and one to the program's group (its own children's
  // kill(0, ...)) nothing of pinscope-run's.
  own_group,
  // In pinscope-run's, where pinscope-run is in its terminal's foreground
  // group: the program keeps the terminal, its keys and its job control.
  shared_group,
};

// A signal's sender, as far as pinscope-run can tell.
struct signal_origin {
  int si_code = SI_USER;          // as siginfo gives it
  pid_t sender = 0;               // si_pid; 0 for none (the kernel, another pid namespace)
  bool from_step_daemon = false;  // Slurm's step daemon, which signals every process of its step
  bool from_below_child = false;  // a descendant of the child (the program's own children)
};

// The processes a signal is judged by.
struct signal_peers {
  pid_t self = 0;                // pinscope-run
  pid_t parent = 0;              // its parent (the launcher, the shell)
  pid_t child = 0;               // the program
  bool child_in_group = true;    // the program is in pinscope-run's process group now
};

// Whether a signal caught by pinscope-run is passed on to its child, so
// that the program has it exactly once: never one the program or
// pinscope-run itself sent, nor one of Slurm's step daemon (the program had
// it too). With the program in its own group, every other one. In a shared
// group, every other one once the program has left the group; while it is
// in it, not one sent to the whole group: by the kernel (a terminal's keys,
// no sender), by pinscope-run's parent (a shell's job control) or by the
// program's own children (kill(0, ...)); another sender's is taken as sent
// to pinscope-run alone, and passed on.
bool forwards_signal(signal_route route, const signal_origin &origin, const signal_peers &peers);

// The signals pinscope-run caught, with the dispositions and the mask it
// started with: the program's, which it gets back before its exec.
struct caught_signals {
  std::vector<int> signals;               // passed on, when they are to be
  std::vector<struct sigaction> before;   // each one's disposition at the start
  struct sigaction chld_before {};        // SIGCHLD's (caught to wait, never passed on)
  sigset_t mask{};                        // the signal mask at the start
};

// Catches the signals to pass on (in a group of its own, job control and
// the real-time signals too) and SIGCHLD, each written as caught to
// pipe_fd (a non-blocking pipe's write end, kept to the process's end); a
// signal ignored when pinscope-run started (nohup's HUP) stays ignored,
// for its program too. Every signal is blocked on return: the caller
// forks, then calls open_signals (the parent) or release_signals (the
// child).
caught_signals catch_signals(bool own_group, int pipe_fd);

// The parent after the fork: the start's mask, less the signals it
// catches (one the launcher left blocked is still taken and passed on; the
// program keeps it blocked).
void open_signals(const caught_signals &c);

// The child before its exec: every disposition and the mask as they were
// when pinscope-run started. In a group of its own, what reached it in the
// moment it was still in pinscope-run's is dropped first: pinscope-run
// has it too and passes it on.
void release_signals(const caught_signals &c, bool own_group);

// The processes a caught signal is passed between.
struct signal_parties {
  signal_route route = signal_route::own_group;
  pid_t self = 0;    // pinscope-run
  pid_t parent = 0;  // its parent
  pid_t child = 0;   // the program
};

// Reads every signal waiting in pipe_fd (catch_signals's pipe, its read
// end) and passes on each that forwards_signal says, to the program's
// group where it leads one of its own, else to the program; pinscope-run
// stops itself after a SIGTSTP passed on, as the program does. SIGCHLD is
// never passed on, and nothing once the child is gone (child_gone: a
// reaped child's pid may be another's).
void pass_on_signals(int pipe_fd, const signal_parties &p, bool child_gone);
