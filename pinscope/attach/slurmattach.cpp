/*
 * Attaches to a running Slurm job from two sides. The front end asks squeue and scontrol about the
 * job, builds an srun command that starts the given binary with -part, and run_parts runs it and
 * collects what comes back. On a node, run_part finds the step's task pids, replaces wrappers by
 * the program below them, watches them and prints one JSON document. That document crosses srun's
 * output as numbered lines cut by part_lines and rebuilt by joined_parts, so the two must agree on
 * the line format. A stop travels the other way, as the end of the parts' standard input.
 */
#include "slurmattach.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "listpids.h"
#include "nodewatch.h"
#include "proctree.h"
#include "sampler.h"

extern char **environ;

namespace {

using json = nlohmann::json;

// Runs argv, its standard output and error read together; status -1 where
// it could not start.
struct command_output {
  int status = -1;
  // Where the spawn fails, err holds the system's reason instead of the command's output; where a
  // pipe cannot be made, both stay empty.
  std::string out, err;
};

command_output run_command(const std::vector<std::string> &argv) {
  command_output got;
  int out[2], err[2];
  // The close-on-exec flag is not carried over by dup2, so the child keeps descriptors 1 and 2
  // while the original pipe ends close at its exec.
  if (pipe2(out, O_CLOEXEC) != 0) return got;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return got;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent still held a write end, read would never report the end of the output and the
  // loop below could only end by its timeout.
  close(out[1]);
  close(err[1]);
  if (failed == 0) {
    // Both pipes are polled in one loop because a child that fills one pipe while the parent waits
    // on the other would block.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    // The 30 s limit is on silence: each arriving chunk starts it anew.
    while (open > 0 && poll(fds, 2, 30000) > 0) {
      for (int i = 0; i < 2; ++i) {
        // A closed pipe with nothing left in it may report POLLHUP without POLLIN; the read then
        // returns 0 and retires the stream.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? got.out : got.err).append(buf, static_cast<std::size_t>(n));
        } else {
          // poll skips negative descriptors, so the slot stays in place and index 0 keeps meaning
          // output, 1 error.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is told as a shell does, e.g. 137 for signal 9. A command that started
    // thus has a status of 0 or more, which lets query_job read a negative one as "could not
    // start".
    got.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    got.err = std::strerror(failed);
  }
  close(out[0]);
  close(err[0]);
  return got;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The last line of text that is not empty.
std::string last_line(const std::string &text) {
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line))
    if (!trimmed(line).empty()) last = trimmed(line);
  return last;
}

}  // namespace

job_state query_job(const std::string &job) {
  job_state js;
  const command_output q = run_command({"squeue", "-h", "-j", job, "-o", "%T %N"});
  if (q.status < 0) {
    js.error = "squeue cannot be run (" + q.err + "): Slurm is not there";
    return js;
  }
  std::istringstream fields(q.out);
  // "RUNNING n[1-3]" gives the state and the node list; where squeue prints no nodes, the second
  // read fails and nodelist stays empty.
  fields >> js.state >> js.nodelist;
  if (q.status != 0 || js.state.empty()) {
    const std::string why = last_line(q.err);
    js.error = "job " + job + " does not exist" + (why.empty() ? "" : " (" + why + ")");
    return js;
  }
  if (js.state != "RUNNING") {
    js.error = "job " + job + " is not running (" + js.state + ")";
    return js;
  }
  // scontrol expands a compressed list such as n[1-3] into one name a line.
  const command_output h = run_command({"scontrol", "show", "hostnames", js.nodelist});
  std::istringstream names(h.out);
  for (std::string n; names >> n;) js.nodes.push_back(n);
  // With no expansion the raw list stands as one entry, so nodes is not empty whenever error is.
  if (js.nodes.empty()) js.nodes.push_back(js.nodelist);
  return js;
}

std::vector<std::string> part_command(const attach_args &args, const std::string &self, int nodes) {
  std::vector<std::string> c = {"srun", "--overlap", "--jobid=" + args.job, "-N", std::to_string(nodes),
                                "--ntasks-per-node=1", "--cpu-bind=none", "--input=all", "--quiet",
                                self, "-part"};
  const options &o = args.opts;
  // What the records must hold: the host's information and the memory.
  if (o.topology) c.push_back("-topology");
  if (o.gpus) c.push_back("-gpus");
  // The check, the document and the picture need the host's information.
  if (o.check || o.strict || o.json || o.svg) c.push_back("-check");
  if (o.mem) c.push_back("-mem");
  if (!o.sysroot.empty()) {
    c.push_back("-sysroot");
    c.push_back(o.sysroot);
  }
  // The target goes last: job 12 with step 3 is written "12.3", without a step just "12".
  c.insert(c.end(), {"-for", std::to_string(args.seconds), "-every", std::to_string(args.every_ms),
                     args.step.empty() ? args.job : args.job + "." + args.step});
  return c;
}

std::vector<std::string> part_lines(const std::string &text, const std::string &id, std::size_t piece) {
  // Rounds up: 2000 bytes in pieces of 900 give (2000 + 899) / 900 = 3 pieces of 900, 900 and 200.
  // Empty text still makes one piece, so the reader can tell an empty document from none. piece
  // must not be 0, and text must hold no newline, as the reader works line by line.
  const std::size_t count = text.empty() ? 1 : (text.size() + piece - 1) / piece;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back("@part " + id + " " + std::to_string(i) + " " + std::to_string(count) + " " +
                    text.substr(i * piece, piece));
  return lines;
}

std::vector<std::string> joined_parts(const std::string &output) {
  struct pieces {
    std::vector<std::string> text;
    std::vector<bool> seen;
    // Pieces still missing; the part is whole at 0.
    std::size_t left = 0;
  };
  std::map<std::string, pieces> parts;
  // The map sorts by ID; this keeps the order in which the parts first appeared.
  std::vector<std::string> order;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    char id[256];
    std::size_t seq = 0, count = 0;
    // Set by %n to the offset just after COUNT; %n does not add to sscanf's result, so 3 is a full
    // match. For "@part 0 1 3  x" it is 11: line[11] is the separating space and the piece is "
    // x". The ID is read with %255s, so it may hold no blanks and at most 255 characters. The
    // limit on count bounds what a stray line can make the code allocate.
    int used = 0;
    // (The piece starts after exactly one space: it may start with one.)
    if (std::sscanf(line.c_str(), "@part %255s %zu %zu%n", id, &seq, &count, &used) != 3 || used == 0 ||
        static_cast<std::size_t>(used) >= line.size() || line[static_cast<std::size_t>(used)] != ' ' ||
        count == 0 || count > (1u << 24) || seq >= count)
      continue;
    auto [at, fresh] = parts.try_emplace(id);
    pieces &p = at->second;
    if (fresh) {
      p.text.resize(count);
      p.seen.resize(count);
      p.left = count;
      order.push_back(id);
    }
    // The first line seen fixes a part's count; a line that disagrees or repeats a piece is
    // dropped. Counting a repeat would bring left to 0 with a piece still missing.
    if (p.text.size() != count || p.seen[seq]) continue;
    p.text[seq] = line.substr(static_cast<std::size_t>(used) + 1);
    p.seen[seq] = true;
    --p.left;
  }
  std::vector<std::string> whole;
  for (const std::string &id : order) {
    const pieces &p = parts[id];
    if (p.left != 0) continue;
    std::string text;
    for (const std::string &t : p.text) text += t;
    whole.push_back(std::move(text));
  }
  return whole;
}

parts_result run_parts(const std::vector<std::string> &command, const std::vector<std::string> &nodes,
                       int seconds, const volatile sig_atomic_t *stop) {
  parts_result got;
  int in[2], out[2], err[2];
  // Close-on-exec matters most for in[1]: if srun inherited the write end of its own input, that
  // input would never end and closing it here would stop nothing.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    got.error = std::strerror(errno);
    return got;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own group: the terminal's Ctrl-C reaches the front end alone,
  // which ends the parts' watch by their input.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char *> args;
  for (const std::string &a : command) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (failed != 0) {
    got.error = std::string("srun cannot be run: ") + std::strerror(failed);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return got;
  }
  std::string text, errors;
  // The 120 s on top leave room for starting the step and sending the records: a 30 s watch may
  // take 150 s.
  const long long until = monotonic_ns() + (seconds + 120) * 1000000000LL;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  char buf[65536];
  while (open > 0) {
    // Closing the one write end is the stop message to the parts. The -1 makes it happen once and
    // keeps the close after the loop from hitting a reused descriptor.
    if (stop && *stop && in[1] >= 0) {
      close(in[1]);
      in[1] = -1;
    }
    // One SIGTERM, then the loop goes on reading until both pipes end, so records that still
    // arrive are kept.
    if (monotonic_ns() > until && !killed) {
      kill(pid, SIGTERM);
      killed = true;
    }
    // The 200 ms timeout brings the loop back to the stop and deadline checks while srun is
    // silent; a poll interrupted by a signal also just goes round again.
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? text : errors).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // The input stays open until both outputs have ended, because closing it sooner would cut the
  // watch short.
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<std::string> hosts;
  for (const std::string &part : joined_parts(text)) {
    // With exceptions off, bad JSON gives a discarded value that is not an object, so the next
    // line skips it.
    json doc = json::parse(part, nullptr, false);
    if (!doc.is_object() || !doc.contains("records")) continue;
    hosts.push_back(doc.value("host", std::string()));
    got.docs.push_back(std::move(doc));
  }
  const std::string why = last_line(errors);
  // A failure counts as an error only if no document came; otherwise the reason goes into the
  // notes of the silent nodes. No document, status 0 and no error text also ends in notes.
  if (got.docs.empty() && (status != 0 || !why.empty())) {
    got.error = why.empty() ? "srun ended without a record (status " + std::to_string(status) + ")" : why;
    return got;
  }
  for (const std::string &n : nodes) {
    bool found = false;
    // A host may report its full name: node n1 matches "n1" and "n1.cluster", and the dot keeps it
    // from matching "n10".
    for (const std::string &h : hosts) found = found || h == n || h.rfind(n + ".", 0) == 0;
    if (!found)
      got.notes.push_back("node " + n + " sent no record: " +
                          (killed ? std::string("none came in time") : why.empty() ? "its part gave none" : why));
  }
  return got;
}

int run_part(const attach_args &args) {
  // Static because the detached thread may outlive this call and still writes to it.
  static volatile sig_atomic_t stop = 0;
  // The end of the input (the front end's Ctrl-C) ends the watch early.
  std::thread([] {
    char c;
    // Bytes that arrive are thrown away; only the end of the input or a read error ends the loop.
    while (read(0, &c, 1) > 0) {
    }
    stop = 1;
  }).detach();
  const char *own = std::getenv("SLURM_STEP_ID");
  const std::string own_step = own ? own : "";
  json doc = {{"host", this_host()}, {"records", json::array()}, {"notes", json::array()}};
  // Parallel to ids: ids[i] is the rank number of tasks[i], so both must grow together.
  std::vector<pid_t> tasks;
  std::vector<int> ids;
  const command_output listing = run_command({"scontrol", "listpids", args.job});
  step_ranks step = ranks_of_step(parse_listpids(listing.out), args.step, own_step);
  for (const listed_pid &r : step.ranks) {
    tasks.push_back(r.pid);
    ids.push_back(r.global_id);
  }
  for (const std::string &s : step.other_steps)
    doc["notes"].push_back("step " + s + " is left out: one step is attached to at a time (give JOBID.STEP)");
  const std::vector<proc_entry> tree = read_proc_tree("/proc");
  if (tasks.empty()) {
    // The step's cgroup: its processes, their ranks by SLURM_PROCID where
    // their environment can be read.
    for (pid_t pid : cgroup_step_pids("/sys/fs/cgroup", args.job, args.step.empty() ? "0" : args.step)) {
      const proc_entry *e = find_proc(tree, pid);
      // Processes gone from the tree snapshot and launchers are passed over, leaving the programs
      // themselves.
      if (!e || is_launcher_name(e->comm)) continue;
      // Without a readable SLURM_PROCID the number is the position among those kept here: the
      // third gets 2.
      int id = static_cast<int>(tasks.size());
      if (e->env && e->env->count("SLURM_PROCID")) id = std::atoi(e->env->at("SLURM_PROCID").c_str());
      tasks.push_back(pid);
      ids.push_back(id);
    }
  }
  std::vector<rank_to_watch> ranks;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    pid_t pid = tasks[i];
    // A task that is a wrapper (a script, pinscope-run): its program is the rank.
    const proc_entry *e = find_proc(tree, pid);
    if (e && is_launcher_name(e->comm)) {
      // Below a wrapper, the program whose rank equals the task's is taken, or simply the first
      // found where ranks were not told by the environment. With no match the wrapper's own pid
      // stays.
      const rank_finding below = find_ranks(tree, pid);
      for (const found_rank &f : below.ranks)
        if (f.rank == ids[i] || !below.by_environment) {
          pid = f.pid;
          break;
        }
    }
    ranks.push_back({pid, ids[i]});
  }
  if (ranks.empty())
    doc["notes"].push_back("node " + this_host() + ": no rank of job " + args.job +
                           (args.step.empty() ? "" : "." + args.step) + " runs here");
  watch_plan plan;
  plan.opts = args.opts;
  plan.every_ms = args.every_ms;
  plan.seconds = args.seconds;
  plan.stop = &stop;
  // With no ranks an empty watch still yields a document, so the front end sees this node's note
  // instead of counting it as silent.
  node_watch w = ranks.empty() ? node_watch{this_host(), {}, {}, 0} : watch_ranks(ranks, plan);
  for (json &r : w.records) doc["records"].push_back(std::move(r));
  for (const std::string &n : w.notes) doc["notes"].push_back(n);
  doc["seconds"] = w.seconds;
  // The ID must differ between parts or their pieces would mix; SLURM_PROCID is unique within the
  // step, and the host name stands in for it. dump() without an indent puts the document on one
  // line, as part_lines needs.
  const char *task = std::getenv("SLURM_PROCID");
  for (const std::string &line : part_lines(doc.dump(), task && *task ? task : this_host()))
    std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}
