/*
 * Makes a pass over the sampled process once next_ns is reached, and lets the plan made after it
 * set the next due time, which poll_wait turns into a timeout. Windows opened and closed in
 * between decide whether a pass is counted. finish_sampling makes the last pass and clears w.on,
 * which stops both.
 */
#include "schedule.h"

#include <algorithm>
#include <cstdio>

void sample_if_due(sampling &w) {
  const long long now = monotonic_ns();
  if (!w.on || now < w.next_ns) return;
  // The longest period served: the one planned, as far as it lasted (one
  // cut short by the report, where threads woke at the program's end, is
  // not what the run was sampled at).
  if (w.last_ns > 0) {
    // used_ms is still the period planned at the pass before: with 10 planned, a pass 25 ms later
    // gives 10, one 4 ms later gives 4.
    w.served_ms = static_cast<int>(std::min<long long>(w.s.used_ms, (now - w.last_ns) / 1000000));
    w.s.most_ms = std::max(w.s.most_ms, w.served_ms);
  }
  w.last_ns = now;
  const long long before = thread_cpu_ns();
  const auto q = w.quiet.find(w.s.pid);
  sample_pass(w.s, now, q == w.quiet.end() || q->second <= 0);
  w.s.cpu_ns += thread_cpu_ns() - before;
  const sampling_plan plan = plan_of(w.s);
  w.s.used_ms = plan.period_ms;
  w.s.idle_every = plan.idle_every;
  w.next_ns = now + static_cast<long long>(plan.period_ms) * 1000000;
}

namespace {

bool take_quiet(sampling &w, const std::string &text) {
  int pid = 0, on = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "quiet %d %d%c", &pid, &on, &tail) != 2) return false;
  int &open = w.quiet[pid];
  // Windows of one process may overlap, so they are counted; a close with none open stays at 0,
  // and the next open still gives 1.
  open = std::max(0, open + (on ? 1 : -1));
  return true;
}

bool take_walk(sampling &w, const std::string &text) {
  int pid = 0, tid = 0, from = 0, to = 0;
  long long at = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "walk %d %d %d %d %lld%c", &pid, &tid, &from, &to, &at, &tail) != 5)
    return false;
  if (w.on && pid == w.s.pid) sampler_walk(w.s, tid, from, to, at);
  return true;
}

}  // namespace

bool take_collector_word(sampling &w, const std::string &text) { return take_quiet(w, text) || take_walk(w, text); }

int poll_wait(const sampling &w) {
  if (!w.on) return -1;
  const long long left = w.next_ns - monotonic_ns();
  // Rounded up, so that poll does not wake just short of the due time: 2000001 ns left gives 3 ms.
  return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

void sample_instead(sampling &w, pid_t pid) {
  close_sampler(w.s);
  w.s = make_sampler(pid, w.s.every_ms);
}

nlohmann::json finish_sampling(sampling &w, const std::vector<thread_lasting> &lasting) {
  // Taken before the last pass, which overwrites both.
  const int most = w.s.most_ms, served = w.last_ns > 0 ? w.served_ms : w.s.used_ms;
  w.next_ns = 0;
  w.s.idle_every = 1;  // every thread read: their samples whole
  sample_if_due(w);
  w.s.used_ms = std::max(1, served);
  w.s.most_ms = most;
  memory_snapshot(w.s, true);
  for (const thread_lasting &t : lasting) sampler_settle(w.s, t.tid, t.changes, monotonic_ns());
  w.on = false;
  close_sampler(w.s);
  return sampler_json(w.s);
}
