/*
 * Checks forwards_signal against a table of senders and routes, using plain numbers as process
 * ids, so no signal is sent and no process started. A row that fails prints its own description.
 */
#include "signals.h"

#include <gtest/gtest.h>

namespace {

// Each sender of a signal that reached pinscope-run, and whether the
// program has it from pinscope-run: exactly once in all, counted with what
// the sender's kill reached by itself.
TEST(RunSignals, PassesOnWhatDidNotReachTheProgram) {
  // The ids must differ and be above 0, since senders are told apart by equality and 0 stands for
  // no sender.
  const pid_t self = 10, parent = 5, child = 20, other = 30;
  const auto own = signal_route::own_group, shared = signal_route::shared_group;
  struct row {
    const char *what;
    signal_route route;
    // Members a row leaves out keep their defaults: a third value sets from_step_daemon, a fourth
    // from_below_child.
    signal_origin origin;
    // Decides only shared rows; with a group of its own the answer is reached without it.
    bool child_in_group;
    bool passed;
  } rows[] = {
      {"own group: the launcher's kill of pinscope-run's group", own, {SI_USER, parent}, false, true},
      {"own group: another process's kill of pinscope-run", own, {SI_USER, other}, false, true},
      {"own group: sigqueue of another process", own, {SI_QUEUE, other}, false, true},
      {"own group: no sender (another pid namespace)", own, {SI_USER, 0}, false, true},
      {"own group: the program's own kill of its parent", own, {SI_USER, child}, false, false},
      {"own group: pinscope-run's own", own, {SI_USER, self}, false, false},
      {"own group: Slurm's step daemon signals the program too", own, {SI_USER, parent, true}, false, false},
      {"shared: a terminal's keys", shared, {SI_KERNEL, 0}, true, false},
      {"shared: the shell's kill of the job", shared, {SI_USER, parent}, true, false},
      {"shared: a child of the program's kill(0, ...)", shared, {SI_USER, other, false, true}, true, false},
      {"shared: another process's kill of pinscope-run", shared, {SI_USER, other}, true, true},
      {"shared: the program left the group, a terminal's keys", shared, {SI_KERNEL, 0}, false, true},
      {"shared: the program left the group, the shell's kill", shared, {SI_USER, parent}, false, true},
      {"shared: the program left the group, its own kill", shared, {SI_USER, child}, false, false},
      {"shared: Slurm's step daemon", shared, {SI_USER, parent, true}, false, false},
  };
  // Sender 30 in the shared group matches none of 10, 5 and 20, so it is passed on; the same
  // sender marked as below the child is not.
  for (const row &r : rows)
    EXPECT_EQ(forwards_signal(r.route, r.origin, {self, parent, child, r.child_in_group}), r.passed) << r.what;
}

}  // namespace
