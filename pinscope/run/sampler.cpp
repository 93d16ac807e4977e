#include "sampler.h"

#include "numamaps.h"
#include "threadstat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The whole text of a kept descriptor, read from its start; none when the
// thread is gone (ESRCH) or the read failed.
std::optional<std::string> read_kept(int fd) {
  char buf[1024];
  ssize_t n;
  do n = pread(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// The text of the file at path, opened, read and closed again; none where
// it cannot be (the thread is gone, or no descriptor is left: then errno
// says EMFILE or ENFILE).
std::optional<std::string> read_path(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_kept(fd);
  const int saved = errno;
  close(fd);
  errno = saved;
  return text;
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

// A reading of a thread: none where it is gone, or where no descriptor
// was left to read it (short).
struct read_result {
  std::optional<thread_reading> r;
  bool short_of_descriptors = false;
};

read_result read_thread(const sampled_thread &t, const std::string &dir) {
  read_result got;
  std::optional<std::string> stat, sched;
  if (t.by_path) {
    stat = read_path(dir + "/stat");
    if (stat) sched = read_path(dir + "/schedstat");
    got.short_of_descriptors = !sched && out_of_descriptors();
  } else {
    stat = read_kept(t.stat_fd);
    if (stat) sched = read_kept(t.schedstat_fd);
  }
  if (stat && sched) got.r = parse_thread_texts(*stat, *sched);
  return got;
}

void close_thread(sampled_thread &t) {
  if (t.stat_fd >= 0) close(t.stat_fd);
  if (t.schedstat_fd >= 0) close(t.schedstat_fd);
  t.stat_fd = t.schedstat_fd = -1;
}

// Thread t ended: its files are closed and it joins the ended ones
// (trim_ended holds them to the cap).
void keep_ended(sampler &s, sampled_thread &&t) {
  close_thread(t);
  const auto w = s.walks.find(t.tid);
  t.changed = w != s.walks.end() && w->second.depth > 0;
  if (w != s.walks.end()) s.walks.erase(w);
  t.ended = true;
  t.last_counted.reset();
  t.seen += t.skipped;  // the samples that passed it over, idle
  t.skipped = 0;
  s.ended.push_back(std::move(t));
}

// Holds the threads kept to s.kept, live and ended together: the ended
// ones go from the latest to end, those that changed their set after the
// others, each counted in ended_beyond.
void trim_ended(sampler &s) {
  while (!s.ended.empty() && s.live.size() + s.ended.size() > s.kept) {
    auto plain = std::find_if(s.ended.rbegin(), s.ended.rend(), [](const sampled_thread &t) { return !t.changed; });
    s.ended.erase(plain != s.ended.rend() ? std::next(plain).base() : std::prev(s.ended.end()));
    ++s.ended_beyond;
  }
}

// The tids listed under the process's task folder; none when it cannot be
// listed.
std::optional<std::vector<int>> list_tasks(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<int> tids;
  while (const dirent *e = readdir(d)) {
    char *end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && *end == '\0' && tid > 0 && tid < 1L << 30)
      tids.push_back(static_cast<int>(tid));
  }
  closedir(d);
  std::sort(tids.begin(), tids.end());
  return tids;
}

// The process's count of threads and its CPU time (its stat's fields 20,
// 14 and 15, the threads' time summed by the kernel, those ended with
// them), through its kept descriptor; none where it cannot be read (the
// process ended).
struct process_reading {
  int threads = 0;
  long long cpu_ns = 0;
};

std::optional<process_reading> read_process(sampler &s) {
  if (s.proc_stat_fd < 0)
    s.proc_stat_fd = open((s.proc + "/" + std::to_string(s.pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  const std::optional<std::string> text = s.proc_stat_fd >= 0 ? read_kept(s.proc_stat_fd) : std::nullopt;
  if (!text) return std::nullopt;
  const std::size_t close_at = text->rfind(')');
  if (close_at == std::string::npos) return std::nullopt;
  const char *p = text->c_str() + close_at + 1;
  long long field[21] = {};
  for (int n = 3; n <= 20; ++n) {
    while (*p == ' ') ++p;
    char *end = nullptr;
    field[n] = std::strtoll(p, &end, 10);
    if (n >= 14 && end == p) return std::nullopt;
    while (*p && *p != ' ') ++p;
  }
  static const long tick_ns = 1000000000L / std::max(1L, sysconf(_SC_CLK_TCK));
  if (field[20] < 0 || field[20] >= 1L << 30) return std::nullopt;
  process_reading got{static_cast<int>(field[20]), (field[14] + field[15]) * tick_ns};
  // This system's own process: its CPU clock, to the nanosecond (the
  // stat's ticks are 10 ms).
  clockid_t clock;
  timespec ts{};
  if (s.proc == "/proc" && clock_getcpuclockid(s.pid, &clock) == 0 && clock_gettime(clock, &ts) == 0)
    got.cpu_ns = ts.tv_sec * 1000000000LL + ts.tv_nsec;
  return got;
}

// The tally steps below work on a sampled_thread and on a saved
// thread_tally alike (the same fields).
template <class T>
void add_curve_point(T &t, long long at) {
  if (t.curve.size() >= max_curve) {
    // Every other point, the last one kept.
    std::vector<std::pair<long long, long long>> half;
    for (std::size_t i = 0; i < t.curve.size(); i += 2) half.push_back(t.curve[i]);
    if (half.back() != t.curve.back()) half.push_back(t.curve.back());
    t.curve = std::move(half);
  }
  t.curve.emplace_back(at, t.demand_ns);
}

// Adds counted sample c (its reading after its previous one) to tally k,
// noting in c what it did; t0 is the sampler's first counted time.
template <class T>
void apply_sample(T &k, counted_sample &c, long long t0) {
  const thread_reading &r = c.r;
  c.set_first = k.first < 0;
  if (c.set_first) k.first = c.sample - c.skipped;
  k.seen += 1 + c.skipped;
  c.inserted_cpu = -1;
  if (r.state == 'R' && r.cpu >= 0) {
    const auto at = std::lower_bound(k.ran_on.begin(), k.ran_on.end(), r.cpu);
    if (at == k.ran_on.end() || *at != r.cpu) {
      k.ran_on.insert(at, r.cpu);
      c.inserted_cpu = r.cpu;
    }
  }
  c.prev_last_cpu = k.last_cpu;
  c.moved = false;
  if (r.cpu >= 0) {
    c.moved = k.last_cpu >= 0 && r.cpu != k.last_cpu;
    if (c.moved) ++k.moves;
    k.last_cpu = r.cpu;
  }
  c.demand_ns = c.span_ns = 0;
  c.busy_step = 0;
  if (c.prev_ns >= 0 && c.now_ns > c.prev_ns) {
    const long long used = (r.run_ns - c.prev.run_ns) + (r.wait_ns - c.prev.wait_ns);
    const long long interval = c.now_ns - c.prev_ns;
    if (used >= 0) {
      k.demand_ns += c.demand_ns = used;
      k.span_ns += c.span_ns = interval;
      if (is_busy(static_cast<double>(used), static_cast<double>(interval))) {
        if (!k.busy.empty() && k.busy.back().to == c.sample - 1) {
          k.busy.back().to = c.sample;
          c.busy_step = 2;
        } else {
          k.busy.push_back({c.sample, c.sample});
          c.busy_step = 1;
        }
      }
    }
  }
  k.span_ns += c.idle_span_ns;
  add_curve_point(k, c.now_ns - t0);
}

// Takes what apply_sample did with c out of tally k again (a curve
// thinned by it keeps its thinning).
template <class T>
void undo_sample(T &k, const counted_sample &c) {
  if (c.set_first) k.first = -1;
  k.seen -= 1 + c.skipped;
  if (c.inserted_cpu >= 0) {
    const auto at = std::lower_bound(k.ran_on.begin(), k.ran_on.end(), c.inserted_cpu);
    if (at != k.ran_on.end() && *at == c.inserted_cpu) k.ran_on.erase(at);
  }
  if (c.moved) --k.moves;
  k.last_cpu = c.prev_last_cpu;
  k.demand_ns -= c.demand_ns;
  k.span_ns -= c.span_ns + c.idle_span_ns;
  if (c.busy_step == 1 && !k.busy.empty()) k.busy.pop_back();
  if (c.busy_step == 2 && !k.busy.empty()) --k.busy.back().to;
  if (!k.curve.empty()) k.curve.pop_back();
}

// Takes reading r of t at now_ns, read between read_from and read_to,
// into the sample (when counted).
void take(sampler &s, sampled_thread &t, const thread_reading &r, long long now_ns, bool counted,
          long long read_from, long long read_to) {
  t.idle = t.last_ns >= 0 && r.state != 'R' && r.run_ns == t.last.run_ns && r.wait_ns == t.last.wait_ns;
  ++t.readings;
  if (counted) {
    counted_sample c;
    c.r = r;
    c.prev = t.last;
    c.now_ns = now_ns;
    c.prev_ns = t.last_ns;
    c.sample = static_cast<int>(s.times.size()) - 1;
    c.read_from = read_from;
    c.read_to = read_to;
    c.skipped = t.skipped;
    t.skipped = 0;
    // The samples that passed it over saw it idle: its interval is the
    // last one alone, the time before it idle.
    if (c.skipped > 0 && s.times.size() >= 2 && c.prev_ns >= 0 && s.times[s.times.size() - 2] > c.prev_ns) {
      c.idle_span_ns = s.times[s.times.size() - 2] - c.prev_ns;
      c.prev_ns = s.times[s.times.size() - 2];
    }
    apply_sample(t, c, s.times.front());
    t.last_counted = c;
    t.counted_since_saved = true;
  }
  t.cpu_ns = r.run_ns;
  t.last = r;
  t.last_ns = now_ns;
}

std::string task_dir(const sampler &s) { return s.proc + "/" + std::to_string(s.pid) + "/task"; }

thread_tally tally_of(const sampled_thread &t) {
  return {t.ran_on, t.moves, t.seen, t.first, t.demand_ns, t.span_ns, t.busy, t.curve, t.last_cpu};
}

void set_tally(sampled_thread &t, const thread_tally &k) {
  t.ran_on = k.ran_on;
  t.moves = k.moves;
  t.seen = k.seen;
  t.first = k.first;
  t.demand_ns = k.demand_ns;
  t.span_ns = k.span_ns;
  t.busy = k.busy;
  t.curve = k.curve;
  t.last_cpu = k.last_cpu;
}

sampled_thread *live_thread(sampler &s, int tid) {
  for (sampled_thread &t : s.live)
    if (t.tid == tid) return &t;
  return nullptr;
}

// The count rises from w.depth to d at time at: runs open from then on. A
// level is saved unless the top one still holds the thread's tally; the
// last counted sample, where it may have been read after at, is not in it.
void walk_rise(walk_state &w, sampled_thread *t, int d, long long at) {
  if (w.levels.empty() || (t && t->counted_since_saved)) {
    thread_tally saved = t ? tally_of(*t) : thread_tally{};
    if (t && t->last_counted && t->last_counted->read_to >= at) undo_sample(saved, *t->last_counted);
    w.levels.push_back({w.depth, std::move(saved)});
    if (t) t->counted_since_saved = false;
  }
  w.depth = d;
}

// The count falls to d at time at: the tally goes back to the level that
// rose above d, and the last counted sample comes back where it was read
// after at (it followed the runs taken away).
void walk_fall(walk_state &w, sampled_thread *t, int d, long long at, long long t0) {
  while (!w.levels.empty() && w.levels.back().base > d) w.levels.pop_back();
  if (!w.levels.empty()) {
    const bool popped = w.levels.back().base == d;
    if (t) {
      set_tally(*t, w.levels.back().saved);
      if (t->last_counted && t->last_counted->read_from >= at) apply_sample(*t, *t->last_counted, t0);
      // Below a level taken away, the next one holds an older tally.
      t->counted_since_saved = popped || (t->last_counted && t->last_counted->read_from >= at);
    }
    if (popped) w.levels.pop_back();
  }
  w.depth = d;
}

}  // namespace

std::optional<thread_reading> parse_thread_texts(const std::string &stat, const std::string &schedstat) {
  const std::optional<thread_stat> st = parse_thread_stat(stat);
  if (!st) return std::nullopt;
  thread_reading r;
  r.state = st->state;
  r.cpu = st->cpu;
  r.start = st->start;
  char *stop = nullptr;
  const long long run = std::strtoll(schedstat.c_str(), &stop, 10);
  if (stop == schedstat.c_str() || *stop != ' ') return std::nullopt;
  const char *rest = stop;
  const long long wait = std::strtoll(rest, &stop, 10);
  if (stop == rest || run < 0 || wait < 0) return std::nullopt;
  r.run_ns = run;
  r.wait_ns = wait;
  return r;
}

sampler make_sampler(pid_t pid, int every_ms, const std::string &proc) {
  sampler s;
  s.proc = proc;
  s.pid = pid;
  s.every_ms = s.used_ms = s.most_ms = every_ms;
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur != RLIM_INFINITY)
    s.fd_ceiling = static_cast<int>(std::min<rlim_t>(l.rlim_cur, 1 << 30)) - fd_reserve;
  return s;
}

void close_sampler(sampler &s) {
  for (sampled_thread &t : s.live) close_thread(t);
  if (s.status_fd >= 0) close(s.status_fd);
  if (s.proc_stat_fd >= 0) close(s.proc_stat_fd);
  s.status_fd = s.proc_stat_fd = -1;
}

void memory_snapshot(sampler &s, bool force) {
  const std::string dir = s.proc + "/" + std::to_string(s.pid);
  if (s.status_fd < 0) s.status_fd = open((dir + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<long long> kib;
  if (s.status_fd >= 0) {
    char buf[4096];
    const ssize_t n = pread(s.status_fd, buf, sizeof buf, 0);
    if (n > 0) kib = anonymous_resident_kib(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  if (!force && !(kib && (s.snapshot_kib < 0 || *kib * 4 >= s.snapshot_kib * 5))) return;
  if (!force && !s.memory_error.empty()) return;  // said once; not tried again but at the report
  const long long before = thread_cpu_ns();
  const node_memory_reading r = read_anonymous_by_node(s.proc, s.pid);
  s.snapshot_ns = thread_cpu_ns() - before;
  if (!r.error.empty()) {
    if (s.memory_error.empty()) s.memory_error = r.error;
    return;
  }
  if (kib) s.snapshot_kib = *kib;
  auto total = [](const std::vector<node_memory> &nodes) {
    long long all = 0;
    for (const node_memory &n : nodes) all += n.bytes;
    return all;
  };
  if (!s.memory || total(r.nodes) > total(*s.memory)) s.memory = r.nodes;
}

bool read_due(const sampled_thread &t, int pass, int idle_every) {
  return !t.idle || idle_every <= 1 || (pass + t.tid) % idle_every == 0;
}

namespace {

// The CPU time of this thread at the steps of a pass, for its costs.
struct pass_clock {
  long long from = 0;    // its start
  long long listed = 0;  // the process's stat read and its task folder listed
  long long reads = 0;   // the memory snapshot taken: the reads begin
  long long idle = 0;    // the threads not idle read: the idle ones begin
  long long read = 0;    // every live thread read
};

// What a pass's reading of the live threads came to: by live thread,
// whether it is kept (0: it ended, or its id is another thread's now),
// and the threads read, all and those not idle.
struct live_reads {
  std::vector<char> keep;
  int reads = 0;
  int busy_reads = 0;
};

// Reads the live threads of a pass: those not idle first, then the idle
// ones, those due, and all of them where the process's time since the
// last pass is more than the threads read did by two ticks of its clock
// (an idle thread woke). A thread listed (tids: none where the folder was
// not listed) but not read counts as still idle where it last was, at its
// next reading.
live_reads read_live(sampler &s, const std::optional<std::vector<int>> &tids, long long group_ns,
                     long long now_ns, bool counted, pass_clock &clock) {
  live_reads got;
  got.keep.assign(s.live.size(), 1);
  // The CPU time of the threads read, against the process's: what the
  // threads not read (idle when last read) may have done.
  long long read_ns = 0;
  auto visit = [&](std::size_t i, bool read) {
    sampled_thread &t = s.live[i];
    const bool listed = !tids || std::binary_search(tids->begin(), tids->end(), t.tid);
    if (listed && !read) {
      if (counted) ++t.skipped;
      return;
    }
    ++got.reads;
    const long long read_from = monotonic_ns();
    const read_result r = listed ? read_thread(t, task_dir(s) + "/" + std::to_string(t.tid)) : read_result{};
    const long long read_to = monotonic_ns();
    if (r.short_of_descriptors) return;  // not read this time; kept with what was seen of it
    // Gone, or a new thread under a reused id.
    if (!r.r || r.r->start != t.start) {
      got.keep[i] = 0;
      return;
    }
    read_ns += r.r->run_ns - t.last.run_ns;
    take(s, t, *r.r, now_ns, counted, read_from, read_to);
  };
  std::vector<char> idle(s.live.size());
  for (std::size_t i = 0; i < s.live.size(); ++i)
    if (!(idle[i] = s.live[i].idle)) visit(i, true);
  // (Never below 0: a deficit, the threads read a little after the
  // process, would hide a thread that wakes.)
  s.unexplained_ns = std::max(0LL, s.unexplained_ns + group_ns - read_ns);
  static const long long woke_ns = 2 * (1000000000L / std::max(1L, sysconf(_SC_CLK_TCK)));
  const bool woke = s.unexplained_ns > woke_ns;
  clock.idle = thread_cpu_ns();
  got.busy_reads = got.reads;
  const long long busy_read_ns = read_ns;
  for (std::size_t i = 0; i < s.live.size(); ++i)
    if (idle[i]) visit(i, woke || read_due(s.live[i], s.passes, s.idle_every));
  s.unexplained_ns = woke ? 0 : std::max(0LL, s.unexplained_ns - (read_ns - busy_read_ns));
  return got;
}

// The live threads not kept join the ended ones.
void drop_ended(sampler &s, const std::vector<char> &keep) {
  std::vector<sampled_thread> still;
  still.reserve(s.live.size());
  for (std::size_t i = 0; i < s.live.size(); ++i)
    if (keep[i])
      still.push_back(std::move(s.live[i]));
    else
      keep_ended(s, std::move(s.live[i]));
  s.live = std::move(still);
}

// Opens the files of each thread of tids (the task folder's listing) not
// known yet (kept open below s.fd_ceiling, else opened at each reading),
// reads it and adds it to the live ones; one whose files cannot be opened
// for want of descriptors is counted in s.unsampled until it is read.
void add_new_threads(sampler &s, const std::vector<int> &tids, bool had_group, long long now_ns, bool counted) {
  std::vector<int> known;
  known.reserve(s.live.size());
  for (const sampled_thread &t : s.live) known.push_back(t.tid);
  std::sort(known.begin(), known.end());
  for (int tid : tids) {
    if (std::binary_search(known.begin(), known.end(), tid)) continue;
    const std::string dir = task_dir(s) + "/" + std::to_string(tid);
    sampled_thread t;
    t.tid = tid;
    t.stat_fd = open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    t.schedstat_fd = t.stat_fd >= 0 ? open((dir + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    // Descriptors are kept below the ceiling only: beyond it, or where
    // none was left, the files are opened at each reading.
    const bool none_left = t.schedstat_fd < 0 && out_of_descriptors();
    if (none_left || t.schedstat_fd >= s.fd_ceiling) {
      close_thread(t);
      t.by_path = true;
    } else if (t.schedstat_fd < 0) {
      close_thread(t);  // ended before it could be opened
      continue;
    }
    const long long read_from = monotonic_ns();
    const read_result got = read_thread(t, dir);
    const long long read_to = monotonic_ns();
    if (got.short_of_descriptors) {
      if (s.unsampled.size() < max_kept || s.unsampled.count(tid))
        s.unsampled.insert(tid);
      else
        ++s.unsampled_beyond;
      continue;
    }
    if (!got.r) {
      close_thread(t);
      continue;
    }
    s.unsampled.erase(tid);
    if (had_group) s.unexplained_ns = std::max(0LL, s.unexplained_ns - got.r->run_ns);  // in the process's
    t.start = got.r->start;
    take(s, t, *got.r, now_ns, counted, read_from, read_to);
    s.live.push_back(std::move(t));
  }
}

// Adds a pass's costs (clock; its listing where it listed the folder,
// scheduled or not; the reads of the threads not idle and of the idle
// ones) to the running means.
void count_costs(sampler &s, const pass_clock &clock, bool list, bool scheduled, const live_reads &got) {
  auto mean = [](long long &m, long long v) { m = m < 0 ? v : (4 * m + v) / 5; };
  const long long listing = clock.listed - clock.from;
  const long long rest = std::max(0LL, clock.reads - clock.listed - s.snapshot_ns);
  if (list && scheduled)
    mean(s.costs.list_ns, listing);
  mean(s.costs.fixed_ns, rest + (list && !scheduled ? listing : 0));
  if (got.busy_reads > 0) mean(s.costs.read_ns, (clock.idle - clock.reads) / got.busy_reads);
  if (got.reads > got.busy_reads)
    mean(s.costs.idle_read_ns, (clock.read - clock.idle) / (got.reads - got.busy_reads));
}

}  // namespace

void sample_pass(sampler &s, long long now_ns, bool counted) {
  ++s.passes;
  pass_clock clock;
  clock.from = thread_cpu_ns();
  // The task folder is listed (which costs as much as reading its threads)
  // on the idle threads' passes, and wherever the process's count of
  // threads is not the count known: a thread began, or one ended unread.
  const std::optional<process_reading> process = read_process(s);
  if (!process) return;  // the process ended
  const bool had_group = s.group_cpu_ns >= 0;
  const long long group_ns = had_group ? process->cpu_ns - s.group_cpu_ns : 0;
  s.group_cpu_ns = process->cpu_ns;
  const bool scheduled = s.idle_every <= 1 || s.passes % s.idle_every == 0;
  const bool list = scheduled || s.passes <= 1 ||
                    static_cast<std::size_t>(process->threads) != s.live.size() || !s.unsampled.empty();
  std::optional<std::vector<int>> tids;
  if (list) {
    tids = list_tasks(task_dir(s));
    if (!tids) return;
  }
  clock.listed = thread_cpu_ns();
  s.snapshot_ns = 0;
  memory_snapshot(s, false);
  if (counted) s.times.push_back(now_ns);
  clock.reads = thread_cpu_ns();
  const live_reads got = read_live(s, tids, group_ns, now_ns, counted, clock);
  const std::size_t ended = static_cast<std::size_t>(std::count(got.keep.begin(), got.keep.end(), 0));
  if (ended > 0) drop_ended(s, got.keep);
  clock.read = thread_cpu_ns();
  if (tids) add_new_threads(s, *tids, had_group, now_ns, counted);
  // The collector's word of threads gone (ended before they were seen)
  // is kept no longer: known on the passes that listed the threads.
  if (tids)
    for (auto w = s.walks.begin(); w != s.walks.end();)
      w = std::binary_search(tids->begin(), tids->end(), w->first) ? std::next(w) : s.walks.erase(w);
  trim_ended(s);
  // The cost, after the first pass (which opens every file), of the passes
  // where no thread began or ended (a team's start or end, once, and the
  // listings they need would stretch the period for good): running means.
  const std::size_t changed = ended + (s.live.size() - (got.keep.size() - ended));
  if (s.passes > 1 && changed == 0) count_costs(s, clock, list, scheduled, got);
}

void sampler_walk(sampler &s, int tid, int from, int to, long long at_ns) {
  constexpr int most = 1 << 20;
  if (tid <= 0 || from < 0 || to < 0 || from > most || to > most) return;
  walk_state &w = s.walks[tid];
  sampled_thread *t = live_thread(s, tid);
  const long long t0 = s.times.empty() ? 0 : s.times.front();
  if (w.depth < 0) {
    w.depth = 0;
    if (from > 0) {
      // Open since before anything was told: since before its first sample.
      w.levels.push_back({0, thread_tally{}});
      w.depth = from;
      if (t) t->counted_since_saved = true;
    }
  } else if (from > w.depth) {
    walk_rise(w, t, from, at_ns);
  } else if (from < w.depth) {
    walk_fall(w, t, from, at_ns, t0);
  }
  if (to > from)
    walk_rise(w, t, to, at_ns);
  else if (to < from)
    walk_fall(w, t, to, at_ns, t0);
}

void sampler_settle(sampler &s, int tid, int lasting, long long at_ns) {
  const auto at = s.walks.find(tid);
  if (at != s.walks.end() && lasting >= 0 && at->second.depth > lasting)
    sampler_walk(s, tid, at->second.depth, lasting, at_ns);
}

int stretched_period(int every_ms, long long pass_ns) {
  const long long at = static_cast<long long>(every_ms) * 1000000;
  // Passes aim at 0.4%, so that the first pass, the memory snapshots and
  // the last pass, which the mean leaves out, keep the whole within 0.5%.
  if (pass_ns * 250 <= at) return every_ms;
  const long long ms = (pass_ns * 250 + 999999) / 1000000;
  return static_cast<int>(std::min(ms, 10000LL));
}

sampling_plan plan_sampling(int every_ms, const pass_costs &c, int busy, int idle) {
  sampling_plan plan;
  const long long fixed = std::max(0LL, c.fixed_ns), list = std::max(0LL, c.list_ns),
                  read = std::max(0LL, c.read_ns),
                  idle_read = c.idle_read_ns < 0 ? read : c.idle_read_ns;
  const long long budget = static_cast<long long>(every_ms) * 1000000 / 250;
  const long long every_pass = fixed + read * busy;
  const long long now_and_then = list + idle_read * idle;
  const long long room = std::max(budget - every_pass, budget / 5);
  const long long most = std::max(1, 10000 / std::max(1, every_ms));
  if (room > 0)
    plan.idle_every = static_cast<int>(std::clamp((now_and_then + room - 1) / room, 1LL, most));
  else
    plan.idle_every = static_cast<int>(most);
  plan.period_ms = stretched_period(every_ms, every_pass + now_and_then / plan.idle_every);
  return plan;
}

sampling_plan plan_of(const sampler &s) {
  if (s.costs.read_ns < 0) return {s.every_ms, s.idle_every};
  int idle = 0;
  for (const sampled_thread &t : s.live) idle += t.idle || t.readings < 2;
  return plan_sampling(s.every_ms, s.costs, static_cast<int>(s.live.size()) - idle, idle);
}

double peak_demand(const sampled_thread &t, long long run_ns) {
  const double whole = t.span_ns > 0 ? static_cast<double>(t.demand_ns) / t.span_ns : 0.0;
  if (t.curve.size() < 2 || run_ns <= 0) return whole;
  // The demand done by time x, between the curve's points.
  auto done_at = [&](long long x) {
    const auto after = std::lower_bound(t.curve.begin(), t.curve.end(), std::make_pair(x, -1LL));
    if (after == t.curve.begin()) return static_cast<double>(after->second);
    if (after == t.curve.end()) return static_cast<double>(t.curve.back().second);
    const auto before = after - 1;
    const double f = static_cast<double>(x - before->first) / (after->first - before->first);
    return before->second + f * (after->second - before->second);
  };
  const long long tenth = run_ns / 10, first = t.curve.front().first, last = t.curve.back().first;
  double peak = -1;
  for (int k = 0; k < 10 && tenth > 0; ++k) {
    const long long from = std::max(first, k * tenth), to = std::min(last, (k + 1) * tenth);
    // A tenth the thread lived less than half of tells little.
    if (2 * (to - from) < tenth) continue;
    peak = std::max(peak, (done_at(to) - done_at(from)) / static_cast<double>(to - from));
  }
  return peak < 0 ? whole : peak;
}

nlohmann::json sampler_json(const sampler &s) {
  using json = nlohmann::json;
  const long long start = s.times.empty() ? 0 : s.times.front();
  const long long run = s.times.empty() ? 0 : s.times.back() - start;
  json times = json::array();
  for (long long t : s.times) times.push_back((t - start) / 1000000);
  json threads = json::array();
  auto add = [&](const sampled_thread &t) {
    json busy = json::array();
    for (const sample_run &b : t.busy) busy.push_back({b.from, b.to});
    threads.push_back({{"tid", t.tid},
                       {"start", t.start},
                       {"ran_on", t.ran_on},
                       {"moves", t.moves},
                       {"seen", t.seen},
                       {"first", t.first},
                       {"cpu_ns", t.cpu_ns},
                       // Over a whole CPU only by the clocks' jitter.
                       {"demand", std::min(1.0, t.span_ns > 0 ? static_cast<double>(t.demand_ns) / t.span_ns : 0.0)},
                       {"peak_demand", std::min(1.0, peak_demand(t, run))},
                       {"busy", busy},
                       {"ended", t.ended}});
  };
  for (const sampled_thread &t : s.live) add(t);
  for (const sampled_thread &t : s.ended) add(t);
  json memory = nullptr;
  if (s.memory) {
    memory = json::array();
    for (const node_memory &m : *s.memory) memory.push_back({{"node", m.node}, {"bytes", m.bytes}});
  }
  const long long unsampled = static_cast<long long>(s.unsampled.size()) + s.unsampled_beyond;
  return {{"every_ms", s.used_ms},
          {"asked_ms", s.every_ms},
          {"memory_by_node", memory},
          {"memory_error", s.memory_error.empty() ? json() : json(s.memory_error)},
          {"samples", s.times.size()},
          {"sampler_cpu_seconds", s.cpu_ns / 1e9},
          {"start_ms", start / 1000000},
          {"times", times},
          {"ended_beyond", s.ended_beyond},
          {"most_ms", s.most_ms},
          {"unsampled_threads", unsampled},
          {"all_threads", s.live.size() + s.ended.size() + s.ended_beyond + unsampled},
          {"threads", threads}};
}

long long thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void raise_descriptor_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
}
