/*
 * Turns ranks, counts and the estimate into finished lines of text and sends them to stdout. Each
 * line builder returns a string with its newline, numbers going through std::to_chars so that no
 * locale alters them. write_line then passes the string on whole.
 */
#include "report.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

std::string text(int value) {
  char buf[16];
  // An int of 32 bits takes at most 11 characters, as in -2147483648, so the buffer can't run out;
  // to_chars adds no terminator, hence the length from res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string format_double(double value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string refusal_line(int maxprocs, int nprocs) {
  return "dart1: too many procs (max " + text(maxprocs) + "; actual " + text(nprocs) + ")\n";
}

std::string task_line(int rank, int nprocs) {
  return "dart1: task " + text(rank) + " of " + text(nprocs) + "\n";
}

std::string share_line(int rank, int nsamples) {
  return text(rank) + " " + text(nsamples) + "\n";
}

std::string thread_line(int nthreads, int thread, int iseed) {
  return "dart1: Executed with " + text(nthreads) + " OpenMP threads: " + " thread number = " +
         text(thread) + " iseed = " + text(iseed) + "\n";
}

std::string result_line(int rank, int total) {
  return "dart1: task " + text(rank) + " got " + text(total) + " hits.\n";
}

std::string count_line(int i, int count) {
  return "dart1: i " + text(i) + " count " + text(count) + "\n";
}

std::string estimate_line(double estimate) {
  return "dart1: pi is " + format_double(estimate) + "\n";
}

std::string negative_seed_line() { return "dart1: qrandom:  iseed is negative!!!!\n"; }

void write_line(const std::string& line) {
  // stdio locks the stream for the whole call, so threads can't split each other's lines; flushing
  // is left to the caller.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

double estimate_pi(int allhits) {
  double factor;
  static_assert(sizeof factor == sizeof estimate_factor_bits);
  std::memcpy(&factor, &estimate_factor_bits, sizeof factor);
  // 1569776 hits give 3.1395519999999997, where dividing by 500000 gives 3.139552.
  return static_cast<double>(allhits) * factor;
}
