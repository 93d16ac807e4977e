#include "parent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "ending.h"
#include "envread.h"
#include "findprogram.h"
#include "frames.h"
#include "hostdoc.h"
#include "hostreader.h"
#include "liveread.h"
#include "needs.h"
#include "outfile.h"
#include "probes.h"
#include "records.h"
#include "sampler.h"
#include "schedule.h"
#include "sysread.h"

namespace {

using json = nlohmann::json;

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// Where the conversation with the claiming collector stands; where it
// stood when the collector went, once it has gone.
enum class stage {
  no_claim,      // no claim answered yes yet
  want_inside,   // claimed; INSIDE to come
  want_records,  // rank 0 (or a process of its own) inside MPI_Finalize: its frames to come
  finished,      // the report, or this rank's part of it, went its way
  ended_early    // INSIDE came marked "exit": the rank ended before MPI_Finalize
};

struct conversation {
  stage at = stage::no_claim;
  int fd = -1;             // the private socket
  json inside;             // the collector's INSIDE, without its threads once the record holds them
  json record;             // the record we sent it
  long records_left = 0;   // record frames still to come (rank 0)
  std::vector<json> records;
  std::vector<int> unobserved;  // the ranks that did not answer rank 0 (rank 0)
  bool own_report = false;  // no MPI: this process reports by itself
  bool record_written = false;  // the rank's own record went to -o's FILE.rank-R.json
};

// A text member of a JSON object; fallback where it is missing or no text.
std::string text_member(const json &j, const char *key, const std::string &fallback) {
  const auto at = j.find(key);
  return at != j.end() && at->is_string() ? at->get<std::string>() : fallback;
}

// INSIDE's threads, not copied; an empty list where it has none.
const json &threads_of(const json &inside) {
  static const json none = json::array();
  return inside.is_object() && inside.contains("threads") && inside["threads"].is_array() ? inside["threads"] : none;
}

// The count of changes that lasted of each live thread of INSIDE: runs
// of changes whose fall was never told, INSIDE has what lasted.
std::vector<thread_lasting> lasting_changes(const json &inside) {
  std::vector<thread_lasting> lasting;
  for (const json &t : threads_of(inside))
    if (t.is_object() && !t.value("ended", false) && t.contains("tid") && t["tid"].is_number_integer() &&
        t.contains("changes") && t["changes"].is_array())
      lasting.push_back({t["tid"].get<int>(), static_cast<int>(t["changes"].size())});
  return lasting;
}

// The rank's record from INSIDE, read from outside now, while the
// collector waits for it.
json record_of(const run_plan &plan, pid_t pid, const json &inside,
               const std::vector<int> &start_cpus, bool read_host) {
  std::vector<int> tids;
  for (const json &t : threads_of(inside))
    if (t.is_object() && !t.value("ended", false) && t.contains("tid") && t["tid"].is_number_integer())
      tids.push_back(t["tid"].get<int>());
  const int tpid = inside.value("pid", static_cast<int>(pid));
  const options &o = plan.args.opts;
  const run_needs needs = needs_of(o);
  json host_info;
  if (needs.host && read_host)
    host_info = json(host_document(o.sysroot, needs.devices, needs.devices_for_gpus_only));
  return make_record(host_name(), getnumcpus(o.sysroot.empty() ? "/" : o.sysroot), start_cpus,
                     inside, read_threads(tpid, tids), read_env(tpid), host_info);
}

// Prints the report of the records; true when -strict's check found a
// problem.
bool print_job_report(const run_plan &plan, const std::vector<json> &records,
                      const std::vector<int> &unobserved, bool own_report) {
  const run_args &a = plan.args;
  program_record program;
  program.path = a.program.empty() ? "" : a.program[0];
  program.args.assign(a.program.begin() + (a.program.empty() ? 0 : 1), a.program.end());
  for (std::size_t r = 0; r < records.size(); ++r)
    if (!records[r].is_object() &&
        std::find(unobserved.begin(), unobserved.end(), static_cast<int>(r)) == unobserved.end())
      std::fprintf(stderr, "pinscope-run: rank %zu sent no record: its host is shown as unknown\n", r);
  report rep = report_from_records(records, plan.compiler, program);
  rep.unobserved = unobserved;
  rep.launch = read_launch();
  if (a.opts.show_numa) {
    const std::string root = a.opts.sysroot.empty() ? "/" : a.opts.sysroot;
    rep.numa = prepare_numa_map(getnumcpus(root), root);
  }
  const int rank = launcher_rank(), size = launcher_size();
  ending_plan ending;
  ending.program = "pinscope-run";
  ending.report_out = stderr;
  if (!a.out_file.empty()) ending.report_file = report_file(a.out_file, own_report, rank, size);
  if (!a.opts.svg_file.empty()) ending.svg_file = report_file(a.opts.svg_file, own_report, rank, size);
  // One of several processes a launcher started that never called
  // MPI_Init: said once, before its report where that goes to standard
  // error too.
  if (own_report && size > 1) ending.lead = "pinscope-run: rank " + std::to_string(rank) + " never called MPI_Init\n";
  return end_report(std::move(rep), a.opts, ending).problems;
}

// Tells that the rank ended before MPI_Finalize.
void say_ended_early(int rank) {
  std::fprintf(stderr, "pinscope-run: rank %d ended before MPI_Finalize: no report\n", rank);
  std::fflush(stderr);
}

// Tells that the rank was not observed: its program closed pinscope-run's
// descriptor (or ran on without the collector).
void say_descriptor_closed(int rank) {
  std::fprintf(stderr, "pinscope-run: rank %d closed pinscope-run's descriptor: no report\n", rank);
  std::fflush(stderr);
}

// The rank's own record, where it has one, to FILE.rank-R.json.
void write_rank_record(const run_plan &plan, const conversation &c, int rank) {
  if (plan.args.out_file.empty() || c.record.is_null()) return;
  const std::string file = plan.args.out_file + ".rank-" + std::to_string(rank) + ".json";
  const std::string why =
      write_file(file, [&](std::FILE *out) { std::fprintf(out, "%s\n", c.record.dump(2).c_str()); });
  if (!why.empty()) std::fprintf(stderr, "pinscope-run: cannot write %s: %s\n", file.c_str(), why.c_str());
}

// What the parent keeps while its program runs.
struct watch {
  const run_plan &plan;
  signal_parties parties;       // pinscope-run, its parent and the program
  std::vector<int> start_cpus;  // pinscope-run's CPUs when it started, for the record
  int signal_fd = -1;           // the signal pipe's read end
  int shared = -1;              // the shared socket; -1 once no process holds it
  conversation c{};
  sampling w{};
  // Unobserved, nothing was checked: -strict cannot pass it.
  bool problem = false;
  bool child_done = false;
  // The shared socket's last holder closed it while the program lived on,
  // before any claim: the program closed pinscope-run's descriptor.
  bool closed_unclaimed = false;
  int wait_status = 0;
  // The watcher (pinscope-run became the program by its exec): the
  // program's pidfd (-1 where the kernel has none: its end is read from
  // /proc then) and the file standing for our standard error, whose text
  // goes out through the program (say_fd); -1 both for the parent.
  bool watcher = false;
  int pidfd = -1;
  int say_fd = -1;
  // Held while this is the job's reader of its host's document (-1: not
  // asked yet, or another is).
  int host_reader = -1;
  bool host_asked = false;
};

// Whether this rank reads its host's document: where its record goes to
// rank 0 among others', only the first of the job's ranks on this host
// (and root) to ask does; a record of its own (one rank, no MPI, an early
// end's file) always holds it.
bool reads_host(watch &r, const json &inside) {
  const bool gathered = text_member(inside, "mpi", "none") != "none" && inside.value("size", 1) > 1 &&
                        text_member(inside, "end", "finalize") == "finalize";
  if (!gathered) return true;
  if (!r.host_asked) {
    r.host_asked = true;
    const options &o = r.plan.args.opts;
    const std::string job = job_key([](const char *name) { return std::getenv(name); }, r.parties.parent);
    r.host_reader = take_name(host_reader_name(job, host_name(), o.sysroot.empty() ? "/" : o.sysroot));
  }
  return r.host_reader >= 0;
}

// Whether the process pid opened its descriptor fd for appending.
bool opened_to_append(pid_t pid, int fd) {
  std::FILE *info = std::fopen(("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd)).c_str(), "r");
  if (!info) return false;
  unsigned long flags = 0;
  bool found = false;
  char line[256];
  while (!found && std::fgets(line, sizeof line, info)) found = std::sscanf(line, "flags: %lo", &flags) == 1;
  std::fclose(info);
  return found && (flags & O_APPEND);
}

// Writes text on the standard error of the living process pid, where that
// is a pipe, a terminal or a file it appends to (a file opened again
// would be written over where the program writes next), and lets go of
// it at once.
void say_through(pid_t pid, const std::string &text) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/2";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !(S_ISREG(st.st_mode) && opened_to_append(pid, 2))) return;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) {}
  close(fd);
}

// What was written on standard error since the last SAY, taken out of
// the watcher's file; nothing in the parent, which writes its own.
std::string take_said(const watch &r) {
  if (r.say_fd < 0) return {};
  std::fflush(stderr);
  const off_t end = lseek(r.say_fd, 0, SEEK_CUR);
  std::string text(end > 0 ? static_cast<std::size_t>(end) : 0, '\0');
  const ssize_t got = text.empty() ? 0 : pread(r.say_fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (ftruncate(r.say_fd, 0) != 0 || lseek(r.say_fd, 0, SEEK_SET) != 0) {}
  return text;
}

// SAY, then the frame: what pinscope-run had to tell, for the collector
// to write, then the answer it waits for; false where the collector has
// gone.
bool put_said_then(const watch &r, const std::string &frame) {
  return put_frame(r.c.fd, take_said(r)) && put_frame(r.c.fd, frame);
}

// INSIDE came: the record is made (with the last pass of the sampling)
// and sent; false where it could not be.
bool take_inside(watch &r, const std::string &frame) {
  conversation &c = r.c;
  c.inside = json::parse(frame, nullptr, false);
  if (!c.inside.is_object()) c.inside = json::object();
  c.record = record_of(r.plan, r.parties.child, c.inside, r.start_cpus, reads_host(r, c.inside));
  // The last pass: what the program did up to its report.
  if (r.w.on) {
    c.record["sampling"] = finish_sampling(r.w, lasting_changes(c.inside));
    if (!r.w.s.memory_error.empty() && !r.w.s.memory)
      std::fprintf(stderr, "pinscope-run: rank %d: numa_maps cannot be read (%s): its memory by node is not known\n",
                   c.inside.value("rank", 0), r.w.s.memory_error.c_str());
  }
  // The record holds the threads now; what is read of INSIDE later is
  // its other keys.
  c.inside.erase("threads");
  const std::string mpi = text_member(c.inside, "mpi", "none");
  const int rank = c.inside.value("rank", 0), size = c.inside.value("size", 1);
  c.own_report = mpi == "none";
  // The end mark: a rank's INSIDE sent at its exit is all that comes.
  const bool early = !c.own_report && text_member(c.inside, "end", "finalize") == "exit";
  c.records_left = early ? 0 : c.own_report || size <= 1 ? 1 : rank == 0 ? size : 0;
  // Said now, while the program is on its way out, and not as
  // pinscope-run ends: a launcher that ends the job at a rank's early end
  // (Hydra) may kill pinscope-run before then, and the watcher has no
  // way to the rank's output once the program has gone.
  // Its own record too, while the program waits: once the program has
  // ended, whoever ran it may look for the file at once.
  if (early) {
    say_ended_early(rank);
    write_rank_record(r.plan, c, rank);
    c.record_written = true;
  }
  if (!put_said_then(r, c.record.dump())) return false;
  c.at = early ? stage::ended_early : c.records_left > 0 ? stage::want_records : stage::finished;
  return true;
}

// One of the job's records came (rank 0, or a process of its own); after
// the last, the report is printed and DONE sent.
void take_record(watch &r, const std::string &frame) {
  conversation &c = r.c;
  record_frame got = decode_record_frame(frame);
  if (got.unobserved) c.unobserved.push_back(static_cast<int>(c.records.size()));
  c.records.push_back(std::move(got.record));
  if (--c.records_left == 0) {
    r.problem = print_job_report(r.plan, c.records, c.unobserved, c.own_report);
    put_said_then(r, "");
    c.at = stage::finished;
  }
}

// The private socket is ready: one frame from the claiming collector
// (passed over at a stage that expects none); the socket is closed where
// the collector ended.
void on_frame(watch &r) {
  std::string frame;
  bool open = get_frame(r.c.fd, frame);
  if (open && r.c.at == stage::want_inside)
    open = take_inside(r, frame);
  else if (open && r.c.at == stage::want_records)
    take_record(r, frame);
  if (!open) {
    close(r.c.fd);
    r.c.fd = -1;
  }
}

// A claim carrying its private socket: the first one answered yes takes
// the conversation (its process sampled from then on: a program a shell
// started), every other one is answered no.
void answer_claim(watch &r, const claim_message &claim) {
  const bool yes = r.c.at == stage::no_claim && claim.text.rfind("claim ", 0) == 0;
  put_frame(claim.fd, yes ? "yes" : "no");
  if (!yes) {
    close(claim.fd);
    return;
  }
  r.c.fd = claim.fd;
  r.c.at = stage::want_inside;
  int pid = 0;
  if (std::sscanf(claim.text.c_str(), "claim %d", &pid) == 1 && pid > 0 && pid != r.w.s.pid && r.w.on)
    sample_instead(r.w, pid);
}

// The shared socket is ready: every message waiting, claims and the
// collectors' words for the sampler.
void on_claims(watch &r) {
  claim_message claim;
  while (get_claim(r.shared, claim)) {
    if (claim.fd < 0)
      take_collector_word(r.w, claim.text);
    else
      answer_claim(r, claim);
  }
}

// Every process that held the shared socket has ended: it is left out.
void on_shared_closed(watch &r) {
  if (r.c.at == stage::no_claim && !r.child_done && lives_on(r.parties.child)) {
    r.closed_unclaimed = true;
    // The watcher says it now, while the program lives: later it has no
    // way to the rank's output.
    if (r.watcher) say_through(r.parties.child, "pinscope-run: rank " + std::to_string(launcher_rank()) +
                                                    " closed pinscope-run's descriptor: no report\n");
  }
  close(r.shared);
  r.shared = -1;
}

// Whether the watched program has ended: its pidfd is ready, or, without
// one, /proc shows it gone or a zombie.
bool program_ended(const watch &r, const pollfd &pidfd) {
  if (r.pidfd >= 0) return pidfd.revents & (POLLIN | POLLHUP | POLLERR);
  return !lives_on(r.parties.child);
}

// Hands each ready descriptor to its handler, in this order: signals, the
// child's end, the shared socket, a pass of the sampler where due (after
// the collectors' messages, so that a window they opened counts), the
// private socket. Once the child has ended, only what is there already is
// read; then every descriptor the watch holds is closed.
void watch_program(watch &r) {
  for (;;) {
    std::vector<pollfd> fds{{r.signal_fd, POLLIN, 0},
                            {r.shared, static_cast<short>(r.shared >= 0 ? POLLIN : 0), 0},
                            {r.child_done ? -1 : r.pidfd, POLLIN, 0}};
    const bool talking = r.c.fd >= 0;
    if (talking) fds.push_back({r.c.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), r.child_done ? 0 : poll_wait(r.w));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 && r.child_done) break;
    if (fds[0].revents & POLLIN) pass_on_signals(r.signal_fd, r.parties, r.child_done);
    if (!r.child_done) {
      if (r.watcher)
        r.child_done = program_ended(r, fds[2]);
      else if (waitpid(r.parties.child, &r.wait_status, WNOHANG) == r.parties.child)
        r.child_done = true;
    }
    if (fds[1].revents & POLLIN) on_claims(r);
    if (fds[1].revents & (POLLHUP | POLLERR)) on_shared_closed(r);
    if (!r.child_done) sample_if_due(r.w);
    if (talking && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) on_frame(r);
  }
  if (r.shared >= 0) close(r.shared);
  if (r.c.fd >= 0) close(r.c.fd);
  if (r.pidfd >= 0) close(r.pidfd);
  close_sampler(r.w.s);
  // (The host reader's name is held to the end: a rank that comes later
  // must not read the host again.)
}

// The program's way to its collector, set just before its exec: the
// shared socket's end (a copy without close-on-exec) and its identity,
// this process's pid (the one pinscope-run started) and the collector in
// LD_PRELOAD.
void set_collector_env(const run_plan &plan, int shared_end) {
  const int fd = dup(shared_end);
  setenv("PINSCOPE_RUN_FD", std::to_string(fd).c_str(), 1);
  struct stat st {};
  if (fstat(fd, &st) == 0)
    setenv("PINSCOPE_RUN_ID", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
  setenv("PINSCOPE_RUN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LD_PRELOAD", preload_value(std::getenv("LD_PRELOAD"), plan.collector).c_str(), 1);
}

[[noreturn]] void exec_child(const run_plan &plan, const caught_signals &signals, signal_route route,
                             pid_t parent, int shared_child, int error_pipe) {
  const bool own_group = route == signal_route::own_group;
  if (own_group) setpgid(0, 0);
  // The program never outlives its pinscope-run: killed as the launcher
  // would have killed the rank, had pinscope-run gone first.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) raise(SIGKILL);
  release_signals(signals, own_group);
  if (plan.observed) set_collector_env(plan, shared_child);
  const int error = exec_program(plan.program_path, plan.args.program);
  (void)!write(error_pipe, &error, sizeof error);
  _exit(exec_failure_status(error));
}

// Says why an observed program has no report where it has none. No claim
// came, yet the program lived on after closing the descriptor or ended by
// its exit (where the collector claims): the collector was gone or had
// lost its descriptor. Killed before any claim, it ended early.
void say_unreported(const watch &r) {
  const conversation &c = r.c;
  if (!r.plan.observed) return;
  if (c.at == stage::no_claim && (r.closed_unclaimed || WIFEXITED(r.wait_status))) {
    say_descriptor_closed(launcher_rank());
  } else if (c.at != stage::finished) {
    const int rank = c.inside.is_object() && c.inside.contains("rank") ? c.inside.value("rank", 0)
                                                                         : launcher_rank();
    // Rank 0 inside MPI_Finalize ended waiting for the job's records: a
    // rank that never came to MPI_Finalize, whose launcher ended the job.
    const bool in_finalize = c.at == stage::want_records && !c.own_report;
    if (in_finalize)
      std::fprintf(stderr, "pinscope-run: rank %d ended in MPI_Finalize before the job's records came: "
                           "no report\n", rank);
    else if (c.at != stage::ended_early)
      say_ended_early(rank);
    if (!c.record_written) write_rank_record(r.plan, c, rank);
  }
}

// Closes every descriptor but those kept: the launcher's pipes and
// sockets (its view of the rank's output and of its end) are the
// program's alone.
void close_all_but(const std::vector<int> &keep) {
  std::vector<int> open_fds;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(d)) {
      char *end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && !*end && fd != dirfd(d)) open_fds.push_back(static_cast<int>(fd));
    }
    closedir(d);
  }
  for (const int fd : open_fds)
    if (std::find(keep.begin(), keep.end(), fd) == keep.end()) close(fd);
}

// The watcher's life: in a session of its own, holding nothing of the
// launcher's, its standard error a file of its own whose text goes out
// through the program; once the program's exec is known to have
// happened, it watches the program (pid, pidfd) to its end as the parent
// would, and ends.
[[noreturn]] void be_watcher(const run_plan &plan, pid_t program, pid_t parent, int pidfd, int shared,
                             int exec_pipe, std::vector<int> start_cpus) {
  close_all_but({pidfd, shared, exec_pipe});
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  const int said = memfd_create("pinscope-run-said", 0);
  dup2(said >= 0 ? said : null, 2);
  if (said > 2) close(said);
  if (null > 2) close(null);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int error = 0;
  ssize_t got;
  do got = read(exec_pipe, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(exec_pipe);
  // The exec failed: pinscope-run said so and ends as a shell would.
  if (got == static_cast<ssize_t>(sizeof error)) _exit(0);
  raise_descriptor_limit();
  watch r{plan, {signal_route::own_group, getpid(), parent, program}, std::move(start_cpus), -1, shared};
  r.watcher = true;
  r.pidfd = pidfd;
  r.say_fd = said >= 0 ? 2 : -1;
  r.w.s = make_sampler(program, plan.args.every_ms);
  r.w.on = true;
  watch_program(r);
  // What is left to say has no way out (the program has gone), but the
  // rank's own record is written where -o asks for it.
  say_unreported(r);
  std::fflush(nullptr);
  _exit(0);
}

// A SIGCHLD the watcher's start left pending (where the launcher had it
// blocked) is taken away: the program never had that child.
void forget_child_signal(const sigset_t &pending_before) {
  sigset_t mask, chld;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  if (!sigismember(&mask, SIGCHLD) || sigismember(&pending_before, SIGCHLD)) return;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  const timespec now{};
  sigtimedwait(&chld, nullptr, &now);
}

// Runs PROGRAM as it is, in this process; where it cannot, says why and
// returns the status a shell would give.
ending exec_or_say(const run_plan &plan) {
  std::fflush(nullptr);
  const int error = exec_program(plan.program_path, plan.args.program);
  std::fprintf(stderr, "pinscope-run: %s: %s\n", plan.args.program[0].c_str(), std::strerror(error));
  return {exec_failure_status(error), 0};
}

}  // namespace

std::string preload_value(const char *old, const std::string &collector) {
  return old && *old ? std::string(old) + ":" + collector : collector;
}

std::string report_file(const std::string &file, bool own_report, int rank, int size) {
  return own_report && size > 1 ? file + "." + std::to_string(rank) : file;
}

ending run_observed(const run_plan &plan) {
  int sig[2], sv[2], errp[2];
  if (pipe2(sig, O_CLOEXEC | O_NONBLOCK) != 0 ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0 || pipe2(errp, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "pinscope-run: %s\n", std::strerror(errno));
    return {1, 0};
  }
  const signal_route route =
      in_terminal_foreground() ? signal_route::shared_group : signal_route::own_group;
  const caught_signals signals = catch_signals(route == signal_route::own_group, sig[1]);
  watch r{plan, {route, getpid(), getppid(), 0}, own_cpus(), sig[0], sv[0]};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) exec_child(plan, signals, route, r.parties.self, sv[1], errp[1]);
  if (child > 0 && route == signal_route::own_group) setpgid(child, child);
  open_signals(signals);
  if (child < 0) {
    std::fprintf(stderr, "pinscope-run: fork: %s\n", std::strerror(errno));
    return {1, 0};
  }
  close(sv[1]);
  close(errp[1]);
  r.parties.child = child;
  // Two descriptors a sampled thread; the program keeps its own limit.
  raise_descriptor_limit();
  r.w.s = make_sampler(child, plan.args.every_ms);
  r.w.on = plan.observed;
  r.problem = !plan.observed && plan.args.opts.strict;
  watch_program(r);
  int exec_error = 0;
  if (read(errp[0], &exec_error, sizeof exec_error) == static_cast<ssize_t>(sizeof exec_error)) {
    std::fprintf(stderr, "pinscope-run: %s: %s\n", plan.args.program[0].c_str(), std::strerror(exec_error));
    return {exec_failure_status(exec_error), 0};
  }
  close(errp[0]);
  say_unreported(r);
  return ending_of(r.wait_status, r.problem);
}

ending run_watched(const run_plan &plan) {
  int sv[2], errp[2];
  const char *program = plan.args.program[0].c_str();
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0 || pipe2(errp, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "pinscope-run: %s; %s runs without a report\n", std::strerror(errno), program);
    return exec_or_say(plan);
  }
  const pid_t self = getpid(), parent = getppid();
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, self, 0));
  sigset_t pending_before;
  sigpending(&pending_before);
  std::vector<int> start_cpus = own_cpus();
  std::fflush(nullptr);
  // The watcher is the child of a child that ends at once: never the
  // program's, whose own children and SIGCHLD stay its own.
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    const pid_t w = fork();
    if (w == 0) be_watcher(plan, self, parent, pidfd, sv[0], errp[0], std::move(start_cpus));
    _exit(w > 0 ? 0 : 1);
  }
  const int fork_error = errno;
  int st = 0;
  if (middle > 0)
    while (waitpid(middle, &st, 0) < 0 && errno == EINTR) {}
  forget_child_signal(pending_before);
  close(sv[0]);
  close(errp[0]);
  if (pidfd >= 0) close(pidfd);
  if (middle < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "pinscope-run: fork: %s; %s runs without a report\n",
                 std::strerror(middle < 0 ? fork_error : EAGAIN), program);
    close(sv[1]);
    return exec_or_say(plan);
  }
  set_collector_env(plan, sv[1]);
  const int error = exec_program(plan.program_path, plan.args.program);
  (void)!write(errp[1], &error, sizeof error);
  std::fprintf(stderr, "pinscope-run: %s: %s\n", program, std::strerror(error));
  return {exec_failure_status(error), 0};
}
