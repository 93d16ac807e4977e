/*
 * Packs a rank's record, packs a host's message from such records, and reads both back into a
 * report. Each record sits in the message as a counted string, so read_host_header can step over
 * it undecoded while apply_host_message opens it with read_rank. The readers must take the fields
 * in exactly the order the packers put them. Numbers are copied as they lie in memory, so both
 * ends must share a byte order.
 */
#include "hostpack.h"

#include <cstring>

#include "documents.h"
#include "extras.h"

namespace {

// Appending fixed-size values and counted byte strings.
void put(std::vector<std::uint8_t> &out, const void *p, std::size_t n) {
  const auto *b = static_cast<const std::uint8_t *>(p);
  out.insert(out.end(), b, b + n);
}
void put_u32(std::vector<std::uint8_t> &out, std::uint32_t v) { put(out, &v, sizeof v); }
void put_i32(std::vector<std::uint8_t> &out, std::int32_t v) { put(out, &v, sizeof v); }
// n must fit the 32-bit count written in front of the bytes.
void put_bytes(std::vector<std::uint8_t> &out, const void *p, std::size_t n) {
  put_u32(out, static_cast<std::uint32_t>(n));
  put(out, p, n);
}

// Reading them back: every read fails, and keeps failing, once the bytes
// run short.
struct reader {
  // The bytes are not owned: the message must outlive the reader and the pointers that bytes()
  // hands out.
  const std::uint8_t *p;
  std::size_t left;
  bool ok = true;

  bool take(void *to, std::size_t n) {
    // A failed read leaves the target untouched, so u32 and i32 then give 0, and a caller can read
    // several fields before testing ok once.
    if (!ok || left < n) return ok = false;
    std::memcpy(to, p, n);
    p += n;
    left -= n;
    return true;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    take(&v, sizeof v);
    return v;
  }
  std::int32_t i32() {
    std::int32_t v = 0;
    take(&v, sizeof v);
    return v;
  }
  // A counted string's bytes, where they lie in the message.
  std::pair<const std::uint8_t *, std::size_t> bytes() {
    const std::uint32_t n = u32();
    if (!ok || left < n) {
      ok = false;
      return {nullptr, 0};
    }
    const std::uint8_t *at = p;
    p += n;
    left -= n;
    return {at, n};
  }
  std::string text() {
    const auto [at, n] = bytes();
    return at ? std::string(reinterpret_cast<const char *>(at), n) : std::string();
  }
};

// A CPU set of at most this many CPUs travels; a wider one is no record.
constexpr std::int32_t max_set = 1 << 20;

// extras is assigned only when the whole record has been read; on nullopt it keeps its earlier
// content.
std::optional<rank_record> read_rank(reader &in, std::vector<std::uint8_t> &extras) {
  rank_record r;
  r.nthreads = in.i32();
  r.proc_threads = in.i32();
  r.omp_num_threads = omp_text_from_wire(in.text());
  const std::uint32_t nthreads = in.u32();
  // A thread takes at least 16 bytes, its four integers, so an impossible count is refused before
  // memory is reserved: 40 bytes left allow at most 2 threads.
  if (!in.ok || nthreads > in.left / 16) return std::nullopt;
  r.threads.reserve(nthreads);
  for (std::uint32_t k = 0; k < nthreads && in.ok; ++k) {
    const int thread = in.i32(), oncpu = in.i32(), ncpus = in.i32();
    const std::int32_t size = in.i32();
    if (!in.ok || size < 0 || size > max_set) return std::nullopt;
    cpuset cpus = make_cpuset(size);
    // Running short here clears ok, which ends the loop and is caught by the test after the
    // extras.
    for (std::uint64_t &w : cpus.words) in.take(&w, sizeof w);
    // Clears the bits past the set's size: for size 70 the mask is (1 << 6) - 1 = 63, which keeps
    // the last word's six lowest bits. A multiple of 64 uses its last word whole.
    if (size % 64 != 0 && !cpus.words.empty()) cpus.words.back() &= (std::uint64_t{1} << (size % 64)) - 1;
    r.threads.emplace_back(thread, oncpu, ncpus, std::move(cpus));
  }
  const auto [at, n] = in.bytes();
  if (!in.ok) return std::nullopt;
  extras.assign(at, at + n);
  return r;
}

}  // namespace

std::vector<std::uint8_t> pack_rank(const rank_record &self, const std::vector<std::uint8_t> &extras) {
  std::vector<std::uint8_t> out;
  put_i32(out, self.nthreads);
  put_i32(out, self.proc_threads);
  const std::string omp = self.omp_num_threads.value_or(unset_text);
  put_bytes(out, omp.data(), omp.size());
  put_u32(out, static_cast<std::uint32_t>(self.threads.size()));
  for (const thread_record &t : self.threads) {
    put_i32(out, t.thread);
    put_i32(out, t.oncpu);
    put_i32(out, t.ncpus);
    // The number of words is not sent; the reader takes it from make_cpuset(size), so words must
    // have the length that function gives for this size.
    put_i32(out, t.cpus.size);
    put(out, t.cpus.words.data(), t.cpus.words.size() * sizeof(std::uint64_t));
  }
  put_bytes(out, extras.data(), extras.size());
  return out;
}

std::vector<std::uint8_t> pack_host(const std::string &name, const std::vector<std::uint8_t> &hostdoc,
                                    const std::vector<int> &ranks,
                                    const std::vector<std::vector<std::uint8_t>> &records) {
  // 12 is the three 32-bit counts (name, document, ranks) and 8 is each record's rank number and
  // count. A 2-byte name, no document and one 30-byte record make 12 + 2 + 0 + 8 + 30 = 52.
  std::size_t size = 12 + name.size() + hostdoc.size();
  for (const auto &r : records) size += 8 + r.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  put_bytes(out, name.data(), name.size());
  put_bytes(out, hostdoc.data(), hostdoc.size());
  put_u32(out, static_cast<std::uint32_t>(ranks.size()));
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    put_i32(out, ranks[i]);
    // A rank past the end of records gets an empty one, which apply_host_message accepts only
    // where it does not read that rank's record.
    const std::vector<std::uint8_t> &r = i < records.size() ? records[i] : std::vector<std::uint8_t>();
    put_bytes(out, r.data(), r.size());
  }
  return out;
}

std::optional<host_header> read_host_header(const std::vector<std::uint8_t> &message) {
  reader in{message.data(), message.size()};
  host_header h;
  h.name = in.text();
  in.bytes();
  const std::uint32_t n = in.u32();
  // Each rank needs at least 8 bytes, its number and its record's count, which bounds the reserve
  // below.
  if (!in.ok || n > in.left / 8) return std::nullopt;
  h.ranks.reserve(n);
  for (std::uint32_t i = 0; i < n && in.ok; ++i) {
    h.ranks.push_back(in.i32());
    in.bytes();
  }
  if (!in.ok || in.left != 0) return std::nullopt;
  return h;
}

// Records are stored as they are read, so after a false return rep may already hold those before
// the bad one.
bool apply_host_message(report &rep, const std::vector<std::uint8_t> &message, int skip) {
  reader in{message.data(), message.size()};
  in.text();
  const auto [doc_at, doc_size] = in.bytes();
  const std::uint32_t n = in.u32();
  if (!in.ok) return false;
  std::vector<std::uint8_t> extras;
  for (std::uint32_t i = 0; i < n; ++i) {
    const int r = in.i32();
    const auto [at, size] = in.bytes();
    if (!in.ok) return false;
    const bool ours = r >= 0 && r < rep.nprocs;
    // The first rank listed finds the host. This comes before the skip test, so the host's
    // document is stored even when that rank is the skipped one.
    if (i == 0 && ours && doc_size > 0) {
      host_record &host = rep.hosts[static_cast<std::size_t>(rep.ranks[static_cast<std::size_t>(r)].host)];
      if (!host.topology && host.topology_error.empty())
        apply_host_document(host, from_wire_document(std::vector<std::uint8_t>(doc_at, doc_at + doc_size)));
    }
    if (!ours || r == skip) continue;
    // A reader of its own keeps a wrong count inside the record from running into the next one.
    reader record{at, size};
    std::optional<rank_record> rec = read_rank(record, extras);
    if (!rec || record.left != 0) return false;
    add_rank(rep, r, std::move(*rec));
    if (!extras.empty()) apply_extras(rep, r, from_wire_document(extras));
  }
  return in.left == 0;
}
