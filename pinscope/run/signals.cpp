#include "signals.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "liveread.h"

namespace {

// The signals passed on to the child, when they are to be; in a process
// group of its own the child is also passed on job control and the rest
// of what a launcher or a user may send.
constexpr int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int forwarded_to_own_group[] = {SIGCONT, SIGTSTP, SIGWINCH, SIGPWR};

// The write end of the self-pipe the signal handler tells the loop
// through: a signal handler has nowhere else to put what it saw, so it is
// the one value of the process kept outside every record.
int signal_pipe = -1;

// One signal as the handler saw it.
struct caught {
  int signo;
  int code;
  pid_t sender;
};

void on_signal(int signo, siginfo_t *info, void *) {
  const int saved = errno;
  caught c{signo, info ? info->si_code : SI_KERNEL, info ? info->si_pid : 0};
  if (signal_pipe >= 0) (void)!write(signal_pipe, &c, sizeof c);
  errno = saved;
}

}  // namespace

bool forwards_signal(signal_route route, const signal_origin &o, const signal_peers &p) {
  if (o.sender > 0 && (o.sender == p.child || o.sender == p.self)) return false;
  if (o.from_step_daemon) return false;
  if (route == signal_route::own_group || !p.child_in_group) return true;
  if (o.si_code == SI_KERNEL || o.sender <= 0) return false;
  return o.sender != p.parent && !o.from_below_child;
}

caught_signals catch_signals(bool own_group, int pipe_fd) {
  signal_pipe = pipe_fd;
  caught_signals got;
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &got.mask);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  std::vector<int> wanted(std::begin(forwarded), std::end(forwarded));
  if (own_group) {
    wanted.insert(wanted.end(), std::begin(forwarded_to_own_group), std::end(forwarded_to_own_group));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) wanted.push_back(s);
  }
  for (int s : wanted) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
    got.signals.push_back(s);
    got.before.push_back(old);
  }
  sa.sa_flags |= SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, &got.chld_before);
  return got;
}

void open_signals(const caught_signals &c) {
  sigset_t mask = c.mask;
  for (int s : c.signals) sigdelset(&mask, s);
  sigdelset(&mask, SIGCHLD);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void release_signals(const caught_signals &c, bool own_group) {
  struct sigaction ign {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    if (own_group) sigaction(c.signals[i], &ign, nullptr);  // drops it where pending
    sigaction(c.signals[i], &c.before[i], nullptr);
  }
  sigaction(SIGCHLD, &c.chld_before, nullptr);
  sigprocmask(SIG_SETMASK, &c.mask, nullptr);
}

void pass_on_signals(int pipe_fd, const signal_parties &p, bool child_gone) {
  caught got;
  while (read(pipe_fd, &got, sizeof got) == static_cast<ssize_t>(sizeof got)) {
    if (got.signo == SIGCHLD || child_gone) continue;
    signal_origin o{got.code, got.sender, got.sender > 0 && is_step_daemon(got.sender), false};
    const signal_peers peers{p.self, p.parent, p.child, getpgid(p.child) == getpgrp()};
    if (p.route == signal_route::shared_group && o.sender > 0) o.from_below_child = descends_from(o.sender, p.child);
    if (!forwards_signal(p.route, o, peers)) continue;
    // Where the program leads its own group, the group: what the
    // launcher's signal to the rank's group would have reached (a
    // run.sh's program too).
    if (p.route == signal_route::own_group && getpgid(p.child) == p.child)
      kill(-p.child, got.signo);
    else
      kill(p.child, got.signo);
    // Stopped as the program is: the launcher or the shell sees the rank stop.
    if (got.signo == SIGTSTP) raise(SIGSTOP);
  }
}
