// pinscope-attach: the placement of a job that is already running, read
// from outside on every node of the job without restarting it or entering
// its processes, in pinscope-run's report.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "attachargs.h"
#include "attachreport.h"
#include "banner.h"
#include "ending.h"
#include "nodewatch.h"
#include "probes.h"
#include "proctree.h"
#include "slurmattach.h"
#include "sysread.h"

#ifndef PINSCOPE_MPI_TEXT
#define PINSCOPE_MPI_TEXT "unknown"
#endif
#ifndef PINSCOPE_OPENMP_TEXT
#define PINSCOPE_OPENMP_TEXT "unknown"
#endif

namespace {

using json = nlohmann::json;

// Written by the handler and read by the waits: its address is the stop flag for both watch_ranks
// and run_parts.
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

// SIGINT and SIGTERM end the watch early (no restart of the waits).
void catch_interrupts() {
  // The braces zero sa_flags, which leaves SA_RESTART off.
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &sa, nullptr);
}

// getpwuid gives null for a uid without a passwd entry, as can happen in containers; the number is
// used then.
std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : std::to_string(getuid());
}

int fail(const std::string &line) {
  std::fprintf(stderr, "pinscope-attach: %s\n", line.c_str());
  return 1;
}

// The path of this program, for the node parts.
std::string own_path() {
  // readlink adds no terminating null, so the string is built from the length it returns.
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "pinscope-attach";
}

// The records by rank of node documents, with their notes.
void take_docs(const std::vector<json> &docs, std::vector<json> &records, std::vector<std::string> &notes,
               int &seconds) {
  // Notes are appended, but seconds only ever grows. A caller that wants the documents' own time
  // must set it to 0 first: starting from 5 asked for, documents of 2 seconds would still give 5.
  merged_records m = merge_records(docs);
  records = std::move(m.records);
  notes.insert(notes.end(), m.notes.begin(), m.notes.end());
  seconds = std::max(seconds, m.seconds);
}

}  // namespace

int main(int argc, char **argv) {
  attach_args a = parse_attach_args(argc, argv);
  // Version and help are answered before a.error is looked at, so they work on a command line that
  // also has a mistake.
  if (a.opts.version) {
    print_version(stdout, PINSCOPE_MPI_TEXT, PINSCOPE_OPENMP_TEXT);
    return 0;
  }
  if (a.help) {
    print_attach_usage(stdout);
    return 0;
  }
  if (!a.error.empty()) {
    std::fprintf(stderr, "%s\n", a.error.c_str());
    return 1;
  }
  // An unusable sysroot does not end the run: it is reported and cleared, and "/" is used further
  // down.
  if (!a.opts.sysroot.empty()) {
    const std::string why = sysroot_problem(a.opts.sysroot);
    if (!why.empty()) {
      std::fprintf(stderr, "pinscope-attach: -sysroot %s: %s\n", a.opts.sysroot.c_str(), why.c_str());
      a.opts.sysroot.clear();
    }
  }
  // Comes before the branch to run_part, so a node part also starts with the handlers in place.
  catch_interrupts();
  if (a.part) return run_part(a);

  attach_record attached;
  attached.user = user_name();
  attached.seconds = a.seconds;
  std::vector<json> records;
  // The records come from one of three sources: saved documents, a launcher on this host, or a
  // Slurm job. Each branch sets the target, the records and the seconds, and all of them share the
  // report code below.
  if (!a.merge.empty()) {
    std::vector<json> docs;
    for (const std::string &file : a.merge) {
      std::ifstream in(file);
      if (!in) return fail("cannot read " + file + ": " + std::strerror(errno));
      // The false turns parse exceptions off: text that is not JSON gives a discarded value, which
      // is no object and so is refused by the next check.
      json doc = json::parse(in, nullptr, false);
      if (!doc.is_object() || !doc.contains("attached") || !doc["attached"].contains("records"))
        return fail(file + " is no document of pinscope-attach -json -o FILE");
      // The first document with a target names the report. This must be read before doc is moved
      // away.
      if (attached.target.empty()) attached.target = doc["attached"].value("target", std::string());
      docs.push_back(std::move(doc));
    }
    attached.seconds = 0;
    take_docs(docs, records, attached.notes, attached.seconds);
  } else if (a.pid > 0) {
    attached.target = "pid " + std::to_string(a.pid);
    // One snapshot of the processes serves the whole search; the ranks are not looked up again
    // once the watch starts.
    const std::vector<proc_entry> tree = read_proc_tree("/proc");
    const rank_finding found = find_ranks(tree, a.pid);
    if (!found.error.empty()) return fail("process " + std::to_string(a.pid) + " " + found.error);
    if (!found.by_environment)
      attached.notes.push_back("the environment of process " + std::to_string(a.pid) +
                               "'s descendants cannot be read (" + found.env_error +
                               "): its ranks are its descendants that are no launcher's, numbered by start");
    attached.notes.insert(attached.notes.end(), found.notes.begin(), found.notes.end());
    std::vector<rank_to_watch> ranks;
    for (const found_rank &r : found.ranks) ranks.push_back({r.pid, r.rank});
    watch_plan plan;
    plan.opts = a.opts;
    plan.every_ms = a.every_ms;
    plan.seconds = a.seconds;
    plan.stop = &interrupted;
    node_watch w = watch_ranks(ranks, plan);
    json doc = {{"host", w.host}, {"records", w.records}, {"notes", w.notes}, {"seconds", w.seconds}};
    take_docs({doc}, records, attached.notes, attached.seconds);
    // Replaces what take_docs left, which is never below the seconds asked for, by the time
    // measured: a watch of 5 seconds interrupted after 2.4 reports 2.
    attached.seconds = static_cast<int>(std::lround(w.seconds));
  } else {
    // Job 12 with step 0 is shown as "12.0", without a step as "12".
    attached.target = a.step.empty() ? a.job : a.job + "." + a.step;
    const job_state js = query_job(a.job);
    if (!js.error.empty()) return fail(js.error);
    const parts_result parts =
        run_parts(part_command(a, own_path(), static_cast<int>(js.nodes.size())), js.nodes, a.seconds, &interrupted);
    if (!parts.error.empty()) return fail("job " + attached.target + ": " + parts.error);
    attached.seconds = 0;
    take_docs(parts.docs, records, attached.notes, attached.seconds);
    attached.notes.insert(attached.notes.end(), parts.notes.begin(), parts.notes.end());
    // Entries that are no object do not count as ranks, so a job whose nodes gave only such
    // entries, or none, ends here and not in an empty report.
    bool any = false;
    for (const json &r : records) any = any || r.is_object();
    if (!any) return fail("job " + attached.target + ": no ranks were found on any node of the job");
  }
  if (a.opts.json) {
    // Only objects are kept, so an entry's place here can differ from its place in records. This
    // has to run before attached is moved into attach_report.
    json kept = json::array();
    for (const json &r : records)
      if (r.is_object()) kept.push_back(r);
    attached.records = kept.dump();
  }
  report rep = attach_report(records, std::move(attached));
  // The map is built from the sysroot or "/" on the host running this, whichever source the
  // records had.
  if (a.opts.show_numa) {
    const std::string root = a.opts.sysroot.empty() ? "/" : a.opts.sysroot;
    rep.numa = prepare_numa_map(getnumcpus(root), root);
  }
  ending_plan ending;
  ending.program = "pinscope-attach";
  ending.report_out = stdout;
  ending.report_file = a.out_file;
  ending.svg_file = a.opts.svg_file;
  const ending_status status = end_report(std::move(rep), a.opts, ending);
  // Problems outrank a failure: 2 where there are problems, else 1 where the ending failed, as for
  // the errors above, else 0.
  return status.problems ? 2 : status.failed ? 1 : 0;
}
