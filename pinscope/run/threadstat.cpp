/*
 * One forward pass over the text, copying no field and converting just the two numbers it keeps.
 */
#include "threadstat.h"

#include <cstdlib>

std::optional<thread_stat> parse_thread_stat(const std::string &stat) {
  // Counted by hand: a pass of the sampler reads every thread's.
  const std::size_t close_at = stat.rfind(')');
  if (close_at == std::string::npos) return std::nullopt;
  thread_stat r;
  const char *p = stat.c_str() + close_at + 1;
  bool have_state = false, have_start = false, have_cpu = false;
  for (int n = 3; n <= 39; ++n) {
    while (*p == ' ') ++p;
    // Text that ends early leaves later flags false, so the result is empty.
    if (*p == '\0' || *p == '\n') break;
    const char *end = p;
    while (*end != ' ' && *end != '\0' && *end != '\n') ++end;
    char *stop = nullptr;
    if (n == 3) {
      have_state = end - p == 1;
      r.state = *p;
    } else if (n == 22) {
      r.start = std::strtoull(p, &stop, 10);
      have_start = stop == end;
    } else if (n == 39) {
      const long cpu = std::strtol(p, &stop, 10);
      // For "7x" strtol stops at the x, short of end, and the field is refused; the upper bound
      // also keeps the cast to int exact.
      have_cpu = stop == end && cpu >= 0 && cpu < 1 << 20;
      r.cpu = static_cast<int>(cpu);
    }
    p = end;
  }
  if (!have_state || !have_start || !have_cpu) return std::nullopt;
  return r;
}
