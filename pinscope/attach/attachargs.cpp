/*
 * Reads pinscope-attach's command line in two passes. The loop in parse_attach_args handles its
 * own switches first and looks up the rest in pinscope-run's table; the checks after it need the
 * whole line, as they count the targets and split JOBID.STEP. A problem is stored as text in
 * error, which ends the loop, so the first one found is the one told.
 */
#include "attachargs.h"

#include <cstdlib>
#include <cstring>

#include "switchtable.h"

namespace {

// A whole number of text from low to high; -1 where it is none.
long number_in(const char *text, long low, long high) {
  // value_at gives null for a missing value, so missing and malformed values end in the same -1.
  // That result is unambiguous only while low is 0 or more.
  if (!text || !*text) return -1;
  char *end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // For "30s" end stops at the s, which gives -1. A number too big for long comes back as LONG_MAX
  // or LONG_MIN and fails the range.
  return *end == '\0' && n >= low && n <= high ? n : -1;
}

bool all_digits(const std::string &s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The value of switch argv[i], where there is one that does not start with "-".
const char *value_at(int argc, const char *const *argv, int i) {
  // In "-for -v 12" the -v counts as the next switch, so -for has no value.
  return i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr;
}

}  // namespace

attach_args parse_attach_args(int argc, const char *const *argv) {
  attach_args a;
  const std::string me = "pinscope-attach: ";
  std::vector<std::string> targets;
  for (int i = 1; i < argc && !a.help && a.error.empty(); ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "-merge") == 0) {
      // Takes even names that start with "-", so other switches must stand before -merge.
      for (++i; i < argc; ++i) a.merge.emplace_back(argv[i]);
      if (a.merge.empty()) a.error = me + "-merge needs the files of -json -o FILE";
      break;
    }
    if (std::strcmp(arg, "-part") == 0) {
      a.part = true;
      continue;
    }
    if (std::strcmp(arg, "-for") == 0 || std::strcmp(arg, "-pid") == 0) {
      // The second letter tells -for from -pid.
      const bool seconds = arg[1] == 'f';
      const long n = number_in(value_at(argc, argv, i), 1, seconds ? 3600 : 1L << 30);
      if (n < 0)
        a.error = me + (seconds ? "-for needs a number of seconds from 1 to 3600" : "-pid needs a process id");
      else if (seconds)
        a.seconds = static_cast<int>(n);
      else
        a.pid = static_cast<pid_t>(n);
      // Steps over the value. If there was none, error is set and the loop ends anyway.
      ++i;
      continue;
    }
    if (arg[0] != '-') {
      targets.emplace_back(arg);
      continue;
    }
    const switch_entry *s = find_switch(front_end::run, arg);
    if (!s) {
      a.error = me + "unknown switch " + arg;
    } else if (!s->value || value_at(argc, argv, i)) {
      // The condition above has made sure that a value follows, so argv[++i] is in range.
      const char *value = s->value ? argv[++i] : nullptr;
      // The output file and the period are fields of attach_args; other switches of the table go
      // into opts.
      if (s->what == set_out) {
        a.out_file = value;
      } else if (s->what == set_every) {
        const long ms = number_in(value, 10, 10000);
        if (ms < 0)
          a.error = me + "-every needs a number of milliseconds from 10 to 10000";
        else
          a.every_ms = static_cast<int>(ms);
      } else {
        apply_switch(a.opts, s->what, value);
      }
      a.help = a.opts.help;
    } else {
      a.error = me + s->text + " needs " + s->value_what;
    }
  }
  if (a.help || !a.error.empty()) return a;
  // Counts the kinds of target given, each once: "-pid 3 12" gives 2 and is refused. Two job ids
  // count as one kind, which is why they are checked first, with their own message.
  const int forms = (targets.empty() ? 0 : 1) + (a.pid > 0 ? 1 : 0) + (a.merge.empty() ? 0 : 1);
  if (targets.size() > 1) {
    a.error = me + "one target only: " + targets[0] + " and " + targets[1];
  } else if (forms != 1) {
    a.error = forms == 0 ? me + "no target: give JOBID, JOBID.STEP, -pid PID or -merge FILE..."
                         : me + "give one of JOBID[.STEP], -pid PID and -merge FILE...";
  } else if (!targets.empty()) {
    const std::string &t = targets[0];
    const std::size_t dot = t.find('.');
    a.job = t.substr(0, dot);
    // "123.4" gives job 123 and step 4, and "123" an empty step. "123." also gives an empty step,
    // but the dot was found, so all_digits refuses it.
    a.step = dot == std::string::npos ? "" : t.substr(dot + 1);
    if (!all_digits(a.job) || (dot != std::string::npos && !all_digits(a.step)))
      a.error = me + t + " is no Slurm job: give JOBID or JOBID.STEP";
  }
  return a;
}

std::vector<std::string> attach_switch_names() {
  std::vector<std::string> names = {"-for", "-pid", "-merge", "-part"};
  for (const std::string &n : switch_names(front_end::run)) names.push_back(n);
  return names;
}

void print_attach_usage(std::FILE *out) {
  std::fputs("usage: pinscope-attach [switch...] [-for SECONDS] JOBID[.STEP]\n"
             "       pinscope-attach [switch...] [-for SECONDS] -pid PID\n"
             "       pinscope-attach [switch...] -merge FILE...\n"
             "reports the placement of a running job from outside, without restarting it\n"
             "  -for SECONDS   how long to watch the job (default 5, 1 to 3600)\n"
             "  -pid PID       a launcher's process on this node: its descendants that are ranks\n"
             "  -merge FILE... one report of the documents of -json -o FILE of several nodes\n"
             "  -part          the part of one node, which the front end starts by srun\n",
             out);
  print_switch_lines(out, front_end::run);
}
