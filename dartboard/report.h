// report: the text of every line dartboard writes, and the one-write output.
#pragma once

#include <string>

// Shortest decimal text that reads back as the same double.
std::string format_double(double value);

// "dart1: too many procs (max M; actual N)": refusal of a job of N > M ranks.
std::string refusal_line(int maxprocs, int nprocs);
// "dart1: task R of N": a rank's announcement.
std::string task_line(int rank, int nprocs);
// "R S": a rank's number and its share of the darts.
std::string share_line(int rank, int nsamples);
// A thread's announcement: team size, thread number and first seed.
std::string thread_line(int nthreads, int thread, int iseed);
// "dart1: task R got H hits.": a rank's result.
std::string result_line(int rank, int total);
// "dart1: i I count C": rank I-1's count, in rank 0's report.
std::string count_line(int i, int count);
// "dart1: pi is E": the estimate, in shortest round-trip form.
std::string estimate_line(double estimate);
// The message of qrandom's stop on a negative state.
std::string negative_seed_line();

// Writes a whole line (text ending in a newline) to stdout in one call.
void write_line(const std::string& line);

// Bit pattern of the estimate factor 4 / ntotal (2e-06).
constexpr unsigned long long estimate_factor_bits = 0x3EC0C6F7A0B5ED8DULL;
// The estimate of pi: allhits as a double times the stored factor.
double estimate_pi(int allhits);
