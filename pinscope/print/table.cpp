#include "table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "layouts.h"
#include "lists.h"
#include "mempolicy.h"
#include "text.h"

namespace {

constexpr int thrwidth = 3;  // "thr"

// The thread column of OpenMP thread t where its process ran several
// teams: "TEAM.NUMBER"; empty otherwise.
std::string team_label(const thread_record &t) {
  const int team = omp_team_of(t);
  return team >= 0 ? std::to_string(team) + "." + std::to_string(t.thread) : std::string();
}

// The CPU list of t's allowed CPUs.
std::string cpu_text(const thread_record &t) { return format_list(cpu_members(t.cpus)); }

// The "bound by" cell of a thread of pinscope-run's program: the caller of
// its last change, "launcher" where it kept the set it started with.
std::string bound_by_text(const thread_record &t) { return t.history ? bound_by(*t.history) : "-"; }

// The "tid" cell: the thread's id, "-" where it is not known.
std::string tid_text(const thread_record &t) {
  return t.history && t.history->tid > 0 ? std::to_string(t.history->tid) : "-";
}

// The CPU a row of one CPU shows: the one sampled, or for a thread of
// pinscope-run's program that ended (none sampled) the one of its last set.
int shown_cpu(const thread_record &t) {
  if (t.oncpu >= 0 || !t.history) return t.oncpu;
  const std::vector<int> cpus = cpu_members(t.cpus);
  return cpus.size() == 1 ? cpus[0] : t.oncpu;
}

// Column widths fixed once for the whole table. Under "-mem", memory is
// the width the rows pad their mask (or its first line) to, 0 otherwise;
// the title's "host" juts out past a narrower host column by titleshift,
// and the rows' memory column begins where the title's "memory" does.
// thr is the thread column's width, wider where the labels of other
// threads need it; boundby the "bound by" column's for pinscope-run's
// report, 0 (no column) otherwise, and tid the "tid" column's before it.
// ranon, demand and moves are the sampler's columns, 0 (none) for a report
// without sampling (moves under -v alone).
struct widths {
  int host, rank, thr, oncpu, tid, boundby, ranon, demand, moves, mask, splitindent, memory, titleshift;
};

// Whether any rank of the report was sampled.
bool sampled(const report &rep) {
  for (const rank_record &r : rep.ranks)
    if (r.sampling) return true;
  return false;
}

// The "ran on" cell: where the sampler saw the thread running, "-" when
// never.
std::string ran_on_text(const thread_record &t) {
  return t.usage && !t.usage->ran_on.empty() ? format_list(t.usage->ran_on) : "-";
}

// The "demand" cell: the percent over its life, "-" when not sampled.
std::string demand_text(const thread_record &t) {
  return t.usage ? std::to_string(static_cast<int>(t.usage->demand * 100 + 0.5)) + "%" : "-";
}

std::string moves_text(const thread_record &t) {
  return t.usage ? std::to_string(t.usage->moves) : "-";
}

widths table_widths(const report &rep, const report_figures &fig, const options &opts) {
  widths w;
  w.host = fig.hosts.hostwidth;
  w.rank = std::max(get_rankwidth(rep.nprocs), 4);  // "rank"
  w.oncpu = opts.show_oncpu ? 6 : 0;                // "on-cpu"
  w.thr = thrwidth;
  // pinscope-attach does not know who bound a thread: no column.
  w.boundby = rep.program && !rep.attached ? static_cast<int>(std::strlen("bound by")) : 0;
  w.tid = 0;
  const bool sampling = rep.program && sampled(rep);
  w.ranon = sampling ? static_cast<int>(std::strlen("ran on")) : 0;
  w.demand = sampling ? static_cast<int>(std::strlen("demand")) : 0;
  w.moves = sampling && opts.verbose ? static_cast<int>(std::strlen("moves")) : 0;
  for (const rank_record &r : rep.ranks) {
    if (w.ranon == 0) break;
    for (const thread_record &t : r.threads) w.ranon = std::max(w.ranon, static_cast<int>(ran_on_text(t).size()));
    for (const thread_record &t : r.other_threads)
      w.ranon = std::max(w.ranon, static_cast<int>(ran_on_text(t).size()));
  }
  for (const rank_record &r : rep.ranks) {
    for (const thread_record &t : r.other_threads)
      w.thr = std::max(w.thr, static_cast<int>(other_label(t).size()));
    for (const thread_record &t : r.threads)
      w.thr = std::max(w.thr, static_cast<int>(team_label(t).size()));
    // pinscope-attach's report has ids but no "bound by".
    if (w.boundby == 0 && !rep.attached) continue;
    for (const auto *list : {&r.threads, &r.other_threads})
      for (const thread_record &t : *list) {
        if (w.boundby > 0) w.boundby = std::max(w.boundby, static_cast<int>(bound_by_text(t).size()));
        // The ids' column where any id was told (our records tell them).
        if (t.history && t.history->tid > 0)
          w.tid = std::max({w.tid, static_cast<int>(std::strlen("tid")), static_cast<int>(tid_text(t).size())});
      }
  }
  if (opts.cpulist) {
    w.mask = 0;
    for (const rank_record &r : rep.ranks) {
      for (const thread_record &t : r.threads)
        w.mask = std::max(w.mask, static_cast<int>(cpu_text(t).size()));
      for (const thread_record &t : r.other_threads)
        w.mask = std::max(w.mask, static_cast<int>(cpu_text(t).size()));
    }
  } else {
    w.mask = opts.split_mask ? fig.maxmasklen / 2 : fig.maxmasklen;
  }
  w.splitindent = w.host + w.rank + w.thr + w.oncpu + 13 + (w.tid > 0 ? w.tid + 1 : 0) +
                  (w.boundby > 0 ? w.boundby + 1 : 0) +
                  (w.ranon > 0 ? w.ranon + 1 : 0) + (w.demand > 0 ? w.demand + 1 : 0) +
                  (w.moves > 0 ? w.moves + 1 : 0);
  w.titleshift = std::max(0, static_cast<int>(std::strlen("host")) - w.host);
  w.memory = opts.mem ? std::max(w.mask, static_cast<int>(std::strlen("mask")) + w.titleshift) : 0;
  return w;
}

// What runs over the whole table: the host shown last and the rank of the
// previous row.
struct markers {
  const std::string *host = nullptr;
  int rank = -1;
};

// The end of a row's first line from its mask (or the part of it shown
// there): under "-mem" the mask padded to the column's width and the
// thread's policy, when it was read; else the mask alone.
void print_mask_cell(std::FILE *out, const widths &w, const char *mask, int len,
                     const thread_record &t) {
  if (w.memory == 0 || !t.mempolicy) {
    std::fprintf(out, " %.*s\n", len, mask);
    return;
  }
  std::fprintf(out, " %-*.*s %s\n", w.memory, len, mask, mempolicy_text(*t.mempolicy).c_str());
}

// One row: number is the thread's in the thread column, -1 for an other
// thread, shown by its other_label. Numbers keep their three places at the
// column's left, labels start there; an OpenMP thread of one of several
// teams shows its team_label in place of number, as a number is shown.
void print_row(std::FILE *out, const report &rep, const options &opts, const widths &w,
               markers &last, int r, const thread_record &t, int number) {
  const rank_record &info = rep.ranks[r];
  static const std::string nohost;
  const std::string &host = info.host >= 0 ? rep.hosts[info.host].name : nohost;
  if (last.host == nullptr ? !host.empty() : *last.host != host) {
    std::fprintf(out, " %*s", w.host, host.c_str());
    last.host = &host;
  } else {
    std::fprintf(out, " %*s", w.host, "");
  }
  if (r != last.rank)
    std::fprintf(out, " %*d", w.rank, r);
  else
    std::fprintf(out, " %*s", w.rank, "");
  last.rank = r;
  const std::string team = number >= 0 ? team_label(t) : std::string();
  if (!team.empty())
    std::fprintf(out, " %*s%*s", thrwidth, team.c_str(),
                 w.thr - std::max(thrwidth, static_cast<int>(team.size())), "");
  else if (number >= 0)
    std::fprintf(out, " %*d%*s", thrwidth, number, w.thr - thrwidth, "");
  else
    std::fprintf(out, " %-*s", w.thr, other_label(t).c_str());
  if (opts.show_oncpu)
    std::fprintf(out, " %*d", w.oncpu, t.oncpu);
  else
    std::fputs(" ", out);
  if (w.tid > 0) std::fprintf(out, " %*s", w.tid, tid_text(t).c_str());
  if (w.boundby > 0) std::fprintf(out, " %-*s", w.boundby, bound_by_text(t).c_str());
  if (w.ranon > 0) std::fprintf(out, " %-*s", w.ranon, ran_on_text(t).c_str());
  if (w.demand > 0) std::fprintf(out, " %*s", w.demand, demand_text(t).c_str());
  if (w.moves > 0) std::fprintf(out, " %*s", w.moves, moves_text(t).c_str());
  if (t.ncpus >= 2)
    std::fprintf(out, " %2d cpus", t.ncpus);
  else
    std::fprintf(out, "  cpu %2d", shown_cpu(t));
  const std::string mask = opts.cpulist ? cpu_text(t) : thread_mask(rep, r, t);
  if (opts.split_mask && !opts.cpulist) {
    const std::size_t first = std::min(mask.size(), static_cast<std::size_t>(w.mask));
    print_mask_cell(out, w, mask.c_str(), static_cast<int>(first), t);
    std::fprintf(out, "%*s%s\n", w.splitindent, " ", mask.c_str() + first);
  } else {
    print_mask_cell(out, w, mask.c_str(), static_cast<int>(mask.size()), t);
  }
}

// The rows of rank r: its OpenMP threads numbered in order, then its other
// threads by label.
void print_rows(std::FILE *out, const report &rep, const options &opts, const widths &w,
                markers &last, int r) {
  const rank_record &info = rep.ranks[r];
  for (std::size_t k = 0; k < info.threads.size(); ++k)
    print_row(out, rep, opts, w, last, r, info.threads[k], static_cast<int>(k));
  for (const thread_record &t : info.other_threads) print_row(out, rep, opts, w, last, r, t, -1);
}

// The rows of h's ranks, increasing.
void print_host_rows(std::FILE *out, const report &rep, const options &opts, const widths &w,
                     markers &last, const host_record &h) {
  for (int r : h.ranks)
    if (r >= 0 && r < rep.nprocs) print_rows(out, rep, opts, w, last, r);
}

}  // namespace

void print_binding_table(std::FILE *out, const report &rep, const report_figures &fig,
                         const options &opts) {
  const widths w = table_widths(rep, fig, opts);

  std::fputs("\n", out);
  std::fprintf(out, " %*s %*s %*s %*s", w.host, "", w.rank, "", w.thr, "", w.oncpu, "");
  for (int extra : {w.tid, w.boundby})
    if (extra > 0) std::fprintf(out, " %*s", extra, "");
  for (int extra : {w.ranon, w.demand, w.moves})
    if (extra > 0) std::fprintf(out, " %*s", extra, "");
  std::fputs(" ---binding", out);
  const int l = static_cast<int>(std::strlen("pinning") + std::strlen("mask") + 1 -
                                 std::strlen("---binding"));
  const int dashes = std::max(l, w.mask - l);
  for (int i = 0; i < dashes; ++i) std::fputc('-', out);
  std::fputs("\n", out);
  // A wide thread column takes back what "host" juts out by.
  const int thrtitle = std::max(thrwidth, w.thr - w.titleshift);
  std::fprintf(out, " %*s %*s %-*s %.*s", w.host, "host", w.rank, "rank", thrtitle, "thr", w.oncpu,
               "on-cpu");
  if (w.tid > 0) std::fprintf(out, " %*s", w.tid, "tid");
  if (w.boundby > 0) std::fprintf(out, " %-*s", w.boundby, "bound by");
  if (w.ranon > 0) std::fprintf(out, " %-*s", w.ranon, "ran on");
  if (w.demand > 0) std::fprintf(out, " %*s", w.demand, "demand");
  if (w.moves > 0) std::fprintf(out, " %*s", w.moves, "moves");
  std::fprintf(out, " %*s ", 7, "pinning");
  if (w.memory > 0)
    std::fprintf(out, "%-*s memory\n", w.memory - w.titleshift, "mask");
  else
    std::fputs("mask\n", out);

  markers last;
  if (opts.byrank) {
    for (int r = 0; r < rep.nprocs; ++r) print_rows(out, rep, opts, w, last, r);
  } else if (opts.compact) {
    for (const layout_class &c : fig.layouts.value()) {
      print_host_rows(out, rep, opts, w, last, rep.hosts[c.hosts[0]]);
      if (c.hosts.size() < 2) continue;
      std::vector<std::string> others;
      others.reserve(c.hosts.size() - 1);
      for (std::size_t i = 1; i < c.hosts.size(); ++i) others.push_back(rep.hosts[c.hosts[i]].name);
      std::fprintf(out, "  same binding on: %s\n", format_hostlist(others).c_str());
    }
  } else {
    for (const host_record &h : rep.hosts) print_host_rows(out, rep, opts, w, last, h);
  }
  std::fputs("\n", out);
}

void print_binding_table(std::FILE *out, const report &rep, const options &opts) {
  print_binding_table(out, rep, derive_figures(rep, {false, opts.compact, opts.mem}), opts);
}
