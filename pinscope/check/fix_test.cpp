#include "fix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testjob.h"

namespace {

// The hint of the one problem p of rep.
std::optional<fix_hint> fix_of(const report &rep, const problem &p) { return fixes_of(rep, {p})[0]; }

launch_record under(launcher_kind kind) {
  launch_record l;
  l.mpi_launcher = kind != launcher_kind::slurm && kind != launcher_kind::unknown;
  if (kind == launcher_kind::openmpi) l.ompi_launcher = true;
  if (kind == launcher_kind::hydra) l.pmi_rank = l.pmi_fd = l.hydi_control_fd = true;
  if (kind == launcher_kind::slurm) l.slurm_step = true;
  return l;
}

// A host of n cores, a CPU each (every CPU allowed).
host_topology cores_host(int n) {
  host_topology t;
  t.cpus = make_cpuset(n);
  for (int c = 0; c < n; ++c) {
    add_cpu(t.cpus, c);
    cpuset core = make_cpuset(n);
    add_cpu(core, c);
    t.cores.push_back(core);
  }
  t.allowed_cpus = t.cpus;
  t.packages = {t.cpus};
  return t;
}

// The check block of rep, fix lines and all.
std::string block_of(const report &rep) {
  std::string text;
  for (const std::string &line : check_lines(rep, find_problems(rep))) text += line + "\n";
  return text;
}

// The fix lines of the block, in order.
std::vector<std::string> fixes_of(const report &rep) {
  std::vector<std::string> fixes;
  for (const std::string &line : check_lines(rep, find_problems(rep)))
    if (line.rfind("    fix: ", 0) == 0) fixes.push_back(line.substr(9));
  return fixes;
}

report on_cores(report rep, int cores, launcher_kind kind) {
  for (host_record &h : rep.hosts) h.topology = cores_host(cores);
  rep.launch = under(kind);
  return rep;
}

}  // namespace

TEST(Launcher, KnownByItsRanksVariables) {
  const struct {
    const char *what;
    launch_record launch;
    launcher_kind want;
  } cases[] = {
      {"nothing set", {}, launcher_kind::unknown},
      {"Open MPI's mpirun", under(launcher_kind::openmpi), launcher_kind::openmpi},
      {"Hydra", under(launcher_kind::hydra), launcher_kind::hydra},
      {"srun", under(launcher_kind::slurm), launcher_kind::slurm},
      {"mpirun inside a Slurm step", [] { auto l = under(launcher_kind::openmpi); l.slurm_step = true; return l; }(),
       launcher_kind::openmpi},
      {"Hydra inside a Slurm step", [] { auto l = under(launcher_kind::hydra); l.slurm_step = true; return l; }(),
       launcher_kind::hydra},
      // srun --mpi=pmi2 gives its tasks PMI_RANK and PMI_FD, never HYDI_CONTROL_FD.
      {"srun --mpi=pmi2", [] { auto l = under(launcher_kind::slurm); l.pmi_rank = l.pmi_fd = true; return l; }(),
       launcher_kind::slurm},
      {"PMI_RANK alone", [] { launch_record l; l.pmi_rank = true; return l; }(), launcher_kind::unknown},
  };
  for (const auto &c : cases) EXPECT_EQ(launcher_of(c.launch), c.want) << c.what;
}

TEST(Fix, CrowdedAndSharedRanksGetCoresOfTheirOwnInEachLaunchersWords) {
  // Two ranks of three threads, each bound to one CPU, on a host of 8 cores.
  const report job = make_job({{"vm", {"1.......", "1.......", "1......."}},
                               {"vm", {".1......", ".1......", ".1......"}}});
  const std::string env = ", OMP_PLACES=cores OMP_PROC_BIND=close";
  const struct {
    launcher_kind kind;
    std::vector<std::string> want;  // one line for each rank
  } cases[] = {
      {launcher_kind::openmpi, {"each rank 3 cores of its own: mpirun --map-by slot:PE=3 --bind-to core" + env}},
      {launcher_kind::hydra, {"each rank 3 cores of its own: mpiexec -bind-to core:3" + env}},
      {launcher_kind::slurm,
       {"each rank 3 cores of its own: srun -c 3 --cpu-bind=cores (srun takes no -c from the "
        "allocation since Slurm 22.05: give it to srun or set SRUN_CPUS_PER_TASK=3)" + env}},
      {launcher_kind::unknown, {}},
  };
  for (const auto &c : cases) {
    const report rep = on_cores(job, 8, c.kind);
    std::vector<std::string> want = c.want;
    if (!want.empty()) want.push_back(want[0]);
    EXPECT_EQ(fixes_of(rep), want) << launcher_name(c.kind);
  }

  // Ranks of one thread sharing CPUs: one core each, no OpenMP variables.
  const report shared = on_cores(make_job({{"vm", {"11.."}}, {"vm", {"11.."}}}), 4, launcher_kind::openmpi);
  EXPECT_EQ(fixes_of(shared), std::vector<std::string>{"each rank 1 core of its own: mpirun --map-by core --bind-to core"});
  const fix_hint fix = *fix_of(shared, find_problems(shared)[0]);
  EXPECT_EQ(fix.launcher_options, (std::vector<std::string>{"--map-by", "core", "--bind-to", "core"}));
  EXPECT_TRUE(fix.environment.empty());
}

TEST(Fix, NeverMoreCoresThanTheHostHas) {
  // Four ranks of three threads on a host of 8 cores: two ranks per host.
  std::vector<rank_spec> four;
  for (int r = 0; r < 4; ++r) four.push_back({"vm", {"1.......", "1.......", "1......."}});
  const std::string head = "4 ranks × 3 threads need 12 cores; vm has 8: 2 ranks per host on 2 hosts, ";
  const std::string env = ", OMP_PLACES=cores OMP_PROC_BIND=close";
  const struct {
    launcher_kind kind;
    std::string want;
  } cases[] = {
      {launcher_kind::openmpi, head + "each rank 3 cores of its own: mpirun --map-by ppr:2:node:PE=3 --bind-to core" + env},
      {launcher_kind::hydra, head + "each rank 3 cores of its own: mpiexec -ppn 2 -bind-to core:3" + env},
      {launcher_kind::slurm, head + "each rank 3 cores of its own: srun --ntasks-per-node=2 -N 2 -c 3 --cpu-bind=cores "
                                    "(srun takes no -c from the allocation since Slurm 22.05: give it to srun or "
                                    "set SRUN_CPUS_PER_TASK=3)" + env},
  };
  for (const auto &c : cases) {
    const std::vector<std::string> got = fixes_of(on_cores(make_job(four), 8, c.kind));
    ASSERT_EQ(got.size(), 5u) << launcher_name(c.kind);  // four crowded ranks, one shared line
    EXPECT_EQ(got[0], c.want) << launcher_name(c.kind);
  }

  // One rank of three threads on a host of 2 CPUs, its topology unread:
  // two threads, counted in CPUs.
  report small = make_job({{"vm", {"1.", "1.", "1."}}});
  small.launch = under(launcher_kind::hydra);
  const problem p = find_problems(small)[0];
  const fix_hint fix = *fix_of(small, p);
  EXPECT_EQ(fix.text, "3 threads need 3 CPUs; vm has 2: each rank 2 CPUs of its own: mpiexec -bind-to core:2, "
                      "OMP_NUM_THREADS=2 OMP_PLACES=cores OMP_PROC_BIND=close");
}

TEST(Fix, OpenMpVariablesAloneWhereTheRankHasRoom) {
  // Threads 0-1 on CPU 0 of a rank of four CPUs: one place each, under any
  // launcher, cores where the rank has a core for each thread.
  const report job = make_job({{"vm", {"1...", "1...", ".111"}}});
  for (launcher_kind kind : {launcher_kind::openmpi, launcher_kind::unknown}) {
    EXPECT_EQ(fixes_of(on_cores(job, 4, kind)),
              std::vector<std::string>{"one core per thread: OMP_PLACES=cores OMP_PROC_BIND=close"});
  }
  report unread = job;  // no topology: a CPU each
  EXPECT_EQ(fixes_of(unread), std::vector<std::string>{"one CPU per thread: OMP_PLACES=threads OMP_PROC_BIND=close"});
}

TEST(Fix, CoreKindsOnHyperthreads) {
  // Host of 4 cores of two hyperthreads each: c and c+4.
  host_topology t;
  t.cpus = make_cpuset(8);
  for (int c = 0; c < 8; ++c) add_cpu(t.cpus, c);
  for (int k = 0; k < 4; ++k) {
    cpuset core = make_cpuset(8);
    add_cpu(core, k);
    add_cpu(core, k + 4);
    t.cores.push_back(core);
  }
  t.allowed_cpus = t.cpus;
  t.packages = {t.cpus};
  const auto with = [&](report rep, launcher_kind kind) {
    rep.hosts[0].topology = t;
    rep.launch = under(kind);
    return rep;
  };
  // Two ranks on the two threads of core 0: srun's --hint alone.
  const report siblings = make_job({{"vm", {"1......."}}, {"vm", {"....1..."}}});
  EXPECT_EQ(fixes_of(with(siblings, launcher_kind::slurm)),
            std::vector<std::string>{"each rank 1 core of its own: srun --hint=nomultithread"});
  EXPECT_EQ(fixes_of(with(siblings, launcher_kind::hydra)),
            std::vector<std::string>{"each rank 1 core of its own: mpiexec -bind-to core"});
  // Ranks of two threads on the two threads of cores 0 and 1: under
  // --hint=nomultithread srun's -c counts cores.
  const report pair_siblings = make_job({{"vm", {"1.......", ".1......"}}, {"vm", {"....1...", ".....1.."}}});
  EXPECT_EQ(fixes_of(with(pair_siblings, launcher_kind::slurm)),
            std::vector<std::string>{"each rank 2 cores of its own: srun -c 2 --hint=nomultithread (srun takes no -c "
                                     "from the allocation since Slurm 22.05: give it to srun or set "
                                     "SRUN_CPUS_PER_TASK=2), OMP_PLACES=cores OMP_PROC_BIND=close"});
  // Ranks of two threads sharing CPUs: srun's -c counts both threads of a core.
  const report pairs = make_job({{"vm", {"11......", "11......"}}, {"vm", {"11......", "11......"}}});
  EXPECT_EQ(fixes_of(with(pairs, launcher_kind::slurm)),
            std::vector<std::string>{"each rank 2 cores of its own: srun -c 4 --cpu-bind=cores (srun takes no -c "
                                     "from the allocation since Slurm 22.05: give it to srun or set "
                                     "SRUN_CPUS_PER_TASK=4), OMP_PLACES=cores OMP_PROC_BIND=close"});
  // Two threads stacked on core 0 of a rank of one core: the launcher's
  // binding, none where the launcher is unknown.
  const report stacked = make_job({{"vm", {"1.......", "....1..."}}, {"vm", {".1...1.."}}});
  EXPECT_EQ(fixes_of(with(stacked, launcher_kind::unknown)), std::vector<std::string>{});
  EXPECT_EQ(fixes_of(with(stacked, launcher_kind::openmpi)),
            std::vector<std::string>{"each rank 2 cores of its own: mpirun --map-by slot:PE=2 --bind-to core, "
                                     "OMP_PLACES=cores OMP_PROC_BIND=close"});
  // The same threads beside a third on cores 1-2: a core for each, the places alone.
  const report roomy = make_job({{"vm", {"1.......", "....1...", ".11....."}}});
  EXPECT_EQ(fixes_of(with(roomy, launcher_kind::unknown)),
            std::vector<std::string>{"one core per thread: OMP_PLACES=cores OMP_PROC_BIND=close"});
}

TEST(Fix, LaunchMemoryAndGpus) {
  // A job of one rank started by the other library's launcher.
  report other = make_job({{"a", {"1."}}}, {std::nullopt, true, std::nullopt, "3"});
  other.launch.pmi_rank = other.launch.pmi_fd = other.launch.hydi_control_fd = true;
  other.mpi = mpi_kind::openmpi;
  fix_hint fix = *fix_of(other, find_problems(other)[0]);
  EXPECT_EQ(fix.launcher, "openmpi");
  EXPECT_EQ(fix.text, "start it with Open MPI's mpirun, the launcher of the MPI library it was built "
                      "with (or srun --mpi=pmix)");
  report slurm = make_job({{"a", {"1."}}}, {"4", false, std::nullopt, std::nullopt});
  slurm.mpi = mpi_kind::mpich;
  fix = *fix_of(slurm, find_problems(slurm)[0]);
  EXPECT_EQ(fix.launcher_options, std::vector<std::string>{"--mpi=pmi2"});
  slurm.mpi = mpi_kind::other;  // a library not known: no hint
  EXPECT_FALSE(fix_of(slurm, find_problems(slurm)[0]));

  problem far;
  far.kind = problem::far_memory;
  far.host = 0;
  far.detail = ::far_memory{0, {0}, "bind", {1}, {0}};
  fix = *fix_of(other, far);
  EXPECT_EQ(fix.command, (std::vector<std::string>{"numactl", "--localalloc"}));
  EXPECT_EQ(fix.text, "memory where the CPUs are: numactl --localalloc (or --membind=0)");

  // GPUs: gpu_host_job, with a third GPU by CPUs 0-1; ranks 1 and 2 see
  // every GPU. One plan for the host: rank 0 (CPU 0) takes GPU 0b (near
  // every CPU), rank 1 (CPU 2) GPU 0a, rank 2 (CPU 1) GPU 0d.
  report gpus = gpu_host_job();
  cpuset near = make_cpuset(4);
  add_cpu(near, 0);
  add_cpu(near, 1);
  gpus.hosts[0].devices->gpus.push_back({"0000:0d:00.0", "nvidia", "gpu", 0, near, std::nullopt, "", -1});
  gpus.ranks[1].gpu_variables->cuda_visible_devices.reset();
  gpus.launch = under(launcher_kind::openmpi);
  const std::string block = block_of(gpus);
  EXPECT_NE(block.find("  g: rank 0 uses GPU 0000:0a:00.0 from CPUs 0; its local CPUs are 2-3\n"
                       "    fix: a GPU local to the rank's CPUs: rank 0 CUDA_VISIBLE_DEVICES=1\n"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find("  g: ranks 1-2 each see all 3 GPUs (no GPU binding: srun --gpu-bind, or set "
                       "CUDA_VISIBLE_DEVICES/ROCR_VISIBLE_DEVICES per rank)\n"
                       "    fix: a GPU of its own for each rank: rank 1 CUDA_VISIBLE_DEVICES=0, rank 2 "
                       "CUDA_VISIBLE_DEVICES=2\n"),
            std::string::npos)
      << block;
  gpus.launch = under(launcher_kind::slurm);
  const std::vector<problem> found = find_problems(gpus);
  const std::vector<std::optional<fix_hint>> fixes = fixes_of(gpus, found);
  const auto hint = [&](const char *kind) {
    for (std::size_t i = 0; i < found.size(); ++i)
      if (problem_kind_name(found[i]) == kind) return fixes[i];
    return std::optional<fix_hint>();
  };
  EXPECT_EQ(hint("gpu_far")->launcher_options, std::vector<std::string>{"--gpu-bind=closest"});
  const fix_hint each = *hint("gpu_unbound");
  EXPECT_EQ(each.per_rank_option, "--gpu-bind=map_gpu:1,0,2");
  EXPECT_EQ(fix_json(each)["per_rank"].dump(),
            R"({"variable":"CUDA_VISIBLE_DEVICES","values":[{"rank":1,"value":"0"},{"rank":2,"value":"2"}],)"
            R"("launcher_option":"--gpu-bind=map_gpu:1,0,2"})");
}

TEST(Fix, TheRunsKindsNameThePoolsLibraryOrMoreCores) {
  // Rank 0: OpenMP threads 0-3 and a pool of 4 threads that lib started,
  // 8 busy threads on CPUs 0-3.
  const auto job = [](const std::string &lib, int cores, launcher_kind kind) {
    report rep = on_cores(make_job({{"a", {"1111....", "1111....", "1111....", "1111...."}}}), cores, kind);
    for (int i = 0; i < 4; ++i) {
      thread_record t = rep.ranks[0].threads[0];
      t.history = thread_history{};
      t.history->kind = lib.empty() ? "main" : "other";
      t.history->library = lib;
      rep.ranks[0].other_threads.push_back(t);
    }
    return rep;
  };
  problem over;
  over.kind = problem::oversubscribed;
  over.host = 0;
  over.rank = 0;
  oversubscribed_problem d{{0}, 8, {0, 1, 2, 3}, {}, 96};
  for (int i = 0; i < 4; ++i) d.threads.push_back({0, true, i});
  for (int i = 0; i < 4; ++i) d.threads.push_back({0, false, i});
  over.detail = d;
  const struct {
    const char *lib;
    int cores;
    launcher_kind launcher;
    const char *text;  // "" for no hint
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> environment;
  } cases[] = {
      // A library of known variable: it alone goes to the rerun, more
      // cores are for the reader.
      {"libopenblas.so.0", 8, launcher_kind::openmpi,
       "one thread for each library's pool beside the team: OPENBLAS_NUM_THREADS=1; or each rank 8 "
       "cores of its own: mpirun --map-by slot:PE=8 --bind-to core, OMP_PLACES=cores OMP_PROC_BIND=close",
       {},
       {{"OPENBLAS_NUM_THREADS", "1"}}},
      // A library of no known variable: the cores are the rerun's.
      {"libpool.so", 8, launcher_kind::hydra,
       "one thread for each library's pool beside the team: the thread count of libpool.so's own "
       "pool; or each rank 8 cores of its own: mpiexec -bind-to core:8, OMP_PLACES=cores "
       "OMP_PROC_BIND=close",
       {"-bind-to", "core:8"},
       {{"OMP_PLACES", "cores"}, {"OMP_PROC_BIND", "close"}}},
      // A host too small for 8 busy threads a rank: the pool alone.
      {"libmkl_rt.so.2", 4, launcher_kind::slurm,
       "one thread for each library's pool beside the team: MKL_NUM_THREADS=1", {}, {{"MKL_NUM_THREADS", "1"}}},
      // No library's pool and no launcher to give cores: no hint.
      {"", 8, launcher_kind::unknown, "", {}, {}},
  };
  for (const auto &c : cases) {
    const report rep = job(c.lib, c.cores, c.launcher);
    const std::optional<fix_hint> fix = fix_of(rep, over);
    if (c.text[0] == '\0') {
      EXPECT_FALSE(fix) << c.lib << ": " << fix->text;
      continue;
    }
    ASSERT_TRUE(fix) << c.lib;
    EXPECT_EQ(fix->text, c.text);
    EXPECT_EQ(fix->launcher_options, c.options) << c.lib;
    EXPECT_EQ(fix->environment, c.environment) << c.lib;
  }

  // Across ranks the ranks' CPUs overlap, which no pool's variable parts:
  // the cores come first and are the rerun's, the pool's variable the
  // reader's. Two ranks on CPUs 0-3, each a thread of its own and three
  // of OpenBLAS's pool.
  report two = on_cores(make_job({{"a", {"1111...."}}, {"a", {"1111...."}}}), 8, launcher_kind::openmpi);
  problem across = over;
  across.rank = -1;
  oversubscribed_problem both{{0, 1}, 8, {0, 1, 2, 3}, {}, 100};
  for (int r = 0; r < 2; ++r) {
    both.threads.push_back({r, true, 0});
    for (int i = 0; i < 3; ++i) {
      thread_record t = two.ranks[r].threads[0];
      t.history = thread_history{};
      t.history->kind = "other";
      t.history->library = "libopenblas.so.0";
      two.ranks[r].other_threads.push_back(t);
      both.threads.push_back({r, false, i});
    }
  }
  across.ranks = both.ranks;
  across.detail = both;
  const fix_hint cores = *fix_of(two, across);
  EXPECT_EQ(cores.text, "each rank 4 cores of its own: mpirun --map-by slot:PE=4 --bind-to core, OMP_PLACES=cores "
                        "OMP_PROC_BIND=close; or one thread for each library's pool beside the team: "
                        "OPENBLAS_NUM_THREADS=1");
  EXPECT_EQ(fix_json(cores)["launcher_options"].dump(), R"(["--map-by","slot:PE=4","--bind-to","core"])");
  EXPECT_EQ(cores.environment, (std::vector<std::pair<std::string, std::string>>{
                                   {"OMP_PLACES", "cores"}, {"OMP_PROC_BIND", "close"}}));

  problem far;
  far.kind = problem::far_pages;
  far.host = 0;
  far.rank = 0;
  far.detail = far_pages_problem{0, 90, 1LL << 30, {0}, {1}};
  const fix_hint pages = *fix_of(job("", 8, launcher_kind::openmpi), far);
  EXPECT_EQ(pages.command, (std::vector<std::string>{"numactl", "--localalloc"}));
  EXPECT_EQ(pages.text, "touch the memory first from the threads that use it, or numactl --localalloc "
                        "(or --membind=1, the node where the busy threads ran)");
}

TEST(Fix, LinesGoWithTheirProblemsUnderTheLimitOfEachHost) {
  // Twelve crowded ranks: ten problems shown, each with its fix, then the count.
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 12; ++r) {
    std::string mask(24, '.');
    mask[r] = '1';
    ranks.push_back({"h", {mask, mask}});
  }
  const report rep = on_cores(make_job(ranks), 24, launcher_kind::hydra);
  const std::vector<std::string> lines = check_lines(rep, find_problems(rep));
  ASSERT_EQ(lines.size(), 1u + 10 * 2 + 1);
  EXPECT_EQ(lines[19], "  h: rank 9 runs 2 threads on 1 CPU (9)");
  EXPECT_EQ(lines[20], "    fix: each rank 2 cores of its own: mpiexec -bind-to core:2, OMP_PLACES=cores OMP_PROC_BIND=close");
  EXPECT_EQ(lines[21], "  h: 2 more problems");
}
