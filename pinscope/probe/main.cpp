// pinscope: started as every rank of an MPI job, it reports how the ranks
// are spread over hosts and where each rank's OpenMP threads may run.
// Every rank reads what it can about itself; rank 0 gathers it all into one
// report and prints it.

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "banner.h"
#include "collect.h"
#include "ending.h"
#include "envread.h"
#include "extras.h"
#include "hostdoc.h"
#include "hostpack.h"
#include "needs.h"
#include "report.h"
#include "sampling.h"
#include "startup.h"
#include "switches.h"
#include "sysread.h"
#include "wire.h"

namespace {

// The switches as rank 0 read them, on every rank: rank 0 reads them and
// tells every rank in one broadcast; under "-h", "--help" or "--version"
// it has written the help text (and help is set on every rank).
options agree_on_options(int rank, int argc, char **argv) {
  options opts;
  if (rank == 0) {
    opts = parse_args(argc, argv);
    if (opts.version)
      print_version(stdout, PINSCOPE_MPI_TEXT, PINSCOPE_OPENMP_TEXT);
    else if (opts.usage)
      print_usage(stdout);
    else if (opts.help)
      do_help();
    std::fflush(stdout);
  }
  // A folder for "/" that can't be read, or holds no node, is told like a
  // missing value; the live files are read instead.
  if (rank == 0 && !opts.sysroot.empty()) {
    const std::string why = sysroot_problem(opts.sysroot);
    if (!why.empty()) {
      opts.errors.push_back("pinscope: -sysroot " + opts.sysroot + ": " + why);
      opts.sysroot.clear();
    }
  }
  packed_options packed = pack_options(opts);
  MPI_Bcast(packed.data(), static_cast<int>(packed.size()), MPI_INT, 0, MPI_COMM_WORLD);
  if (rank != 0) opts = unpack_options(packed);
  if (opts.help) return opts;
  if (rank == 0) opts.sysroot_size = static_cast<int>(opts.sysroot.size());
  if (opts.sysroot_size > 0) {
    opts.sysroot.resize(static_cast<std::size_t>(opts.sysroot_size));
    MPI_Bcast(opts.sysroot.data(), opts.sysroot_size, MPI_CHAR, 0, MPI_COMM_WORLD);
  }
  return opts;
}

// The report model on rank 0 by a gather by hosts, for the runs of our own
// switches: each rank packs its record for its host's leader, the leader
// reads the host as needs asks and packs its host's records into one
// message, and rank 0 hears the leaders in one gather among them. Every rank sends a
// fixed number of messages, however many threads it has.
report gather_by_hosts(int rank, const char *compiler, const char *hostname,
                       const launch_record &launch, const options &opts, const run_needs &needs) {
  const std::string root = opts.sysroot.empty() ? "/" : opts.sysroot;
  own_sample own = sample_threads(rank == 0 && opts.show_numa, root, needs.mempolicy);
  const nlohmann::ordered_json extras = needs.host ? own_extras(own.self) : nlohmann::ordered_json();

  int nprocs = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  const host_group group =
      group_by_key(rank, nprocs, std::string(hostname) + '\n' + host_identity(opts.sysroot));
  std::vector<std::uint8_t> mine =
      pack_rank(own.self, needs.host ? to_wire_document(extras) : std::vector<std::uint8_t>());
  std::vector<std::vector<std::uint8_t>> messages;
  if (group.leader != rank) {
    send_bytes(mine, group.leader, TAG_RECORD);
  } else {
    // The host first, while the members' records come in; then the
    // records as they come, in member order.
    const std::vector<std::uint8_t> hostdoc =
        needs.host ? to_wire_document(host_document(opts.sysroot, needs.devices, needs.devices_for_gpus_only))
                   : std::vector<std::uint8_t>();
    std::vector<std::vector<std::uint8_t>> records(group.members.size());
    records[0] = std::move(mine);
    for (std::size_t i = 1; i < group.members.size(); ++i) {
      received_bytes got = recv_bytes(MPI_ANY_SOURCE, TAG_RECORD);
      const auto at = std::lower_bound(group.members.begin(), group.members.end(), got.from);
      if (at != group.members.end() && *at == got.from)
        records[static_cast<std::size_t>(at - group.members.begin())] = std::move(got.bytes);
    }
    std::vector<std::uint8_t> message = pack_host(hostname, hostdoc, group.members, records);
    std::vector<std::vector<std::uint8_t>>().swap(records);
    MPI_Comm leaders = leaders_comm(group);
    messages = gather_bytes(leaders, message);
    if (leaders != MPI_COMM_NULL) MPI_Comm_free(&leaders);
  }

  report rep;
  if (rank != 0) return rep;
  std::vector<std::string> names(static_cast<std::size_t>(nprocs));
  for (const std::vector<std::uint8_t> &m : messages)
    if (const std::optional<host_header> h = read_host_header(m))
      for (int r : h->ranks)
        if (r >= 0 && r < nprocs) names[static_cast<std::size_t>(r)] = h->name;
  rep = make_report(compiler, names);
  rep.mpi_library = mpi_library_line();
  rep.mpi = mpi_kind_of_version(rep.mpi_library);
  rep.openmp_runtime = openmp_runtime_line();
  rep.numa = std::move(own.numa);
  rep.launch = launch;
  add_rank(rep, 0, std::move(own.self));
  if (needs.host) apply_extras(rep, 0, extras);
  for (std::vector<std::uint8_t> &m : messages) {
    apply_host_message(rep, m, 0);
    std::vector<std::uint8_t>().swap(m);
  }
  return rep;
}

// Whether a run gathers by hosts: under the switches of our own that read
// more than the original messages carry, or change the table; a run of
// original switches alone sends the original messages.
bool gathers_by_hosts(const options &opts, const run_needs &needs) {
  return needs.host || opts.cpulist || opts.compact;
}

// The report model on rank 0 (an empty one elsewhere): every rank reads
// itself, and under our own switches the hosts' leaders their hosts, as
// opts needs; rank 0 hears them all. A run of original switches alone
// sends the original messages.
report gather_report(int rank, int nprocs, const char *compiler, const char *hostname,
                     const launch_record &launch, const options &opts) {
  const std::string root = opts.sysroot.empty() ? "/" : opts.sysroot;
  const run_needs needs = needs_of(opts);
  if (gathers_by_hosts(opts, needs)) return gather_by_hosts(rank, compiler, hostname, launch, opts, needs);

  const std::vector<std::string> names = gather_hosts(rank, nprocs, hostname);
  // Only rank 0 draws node characters, as only its own masks ever did.
  own_sample own = sample_threads(rank == 0 && opts.show_numa, root, needs.mempolicy);

  report rep;
  wire_rank self;
  if (rank == 0) {
    rep = make_report(compiler, names);
    rep.mpi_library = mpi_library_line();
    rep.mpi = mpi_kind_of_version(rep.mpi_library);
    rep.openmp_runtime = openmp_runtime_line();
    rep.numa = std::move(own.numa);
    rep.launch = launch;
    add_rank(rep, 0, std::move(own.self));
  } else {
    self = to_wire(own.self);
  }
  collect_results(rank, nprocs, self,
                  [&](int sender, wire_rank &&results) {
                    add_rank(rep, sender, from_wire(std::move(results)));
                  });
  return rep;
}

}  // namespace

int main(int argc, char **argv) {
  char compiler[100];
  get_compiler_info(compiler, sizeof compiler);

  char hostname[100] = {};
  gethostname(hostname, sizeof hostname - 1);

  // The launcher's variables as the job was started: an MPI library that
  // starts as a singleton may set its own during MPI_Init.
  const launch_record launch = read_launch();

  MPI_Init(&argc, &argv);
  int nprocs = 0, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Rank 0's report goes out through a full buffer in a few writes, where
  // an MPI library may have left standard output unbuffered.
  if (rank == 0) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

  // Under "-h", "--help" or "--version" every rank ends the job cleanly,
  // with status 0.
  const options opts = agree_on_options(rank, argc, argv);
  if (opts.help) {
    MPI_Finalize();
    return 0;
  }
  report rep = gather_report(rank, nprocs, compiler, hostname, launch, opts);

  // A switch that could not be carried out is told on standard error; the
  // report is printed all the same, and rank 0 ends with status 1. Else
  // "-strict" ends it with status 2 when the check found a problem.
  ending_status status;
  if (rank == 0) {
    ending_plan plan;
    plan.program = "pinscope";
    plan.svg_file = opts.svg_file;
    plan.errors = opts.errors;
    status = end_report(std::move(rep), opts, plan);
  }
  std::fflush(stdout);
  MPI_Finalize();
  return status.failed ? 1 : status.problems ? 2 : 0;
}
