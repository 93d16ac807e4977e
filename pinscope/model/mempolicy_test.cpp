/*
 * Checks the policy code at its three borders: raw kernel words into records, records into table
 * text and JSON, and JSON back into records. The decoding table gives mode words and masks as
 * plain numbers, so it doesn't lean on the constants of the code under test. Each well-formed
 * record also has to survive the way through JSON and CBOR unchanged, while malformed documents
 * have to yield nothing.
 */
#include "mempolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testpolicy.h"

TEST(Mempolicy, DecodesModeFlagsAndNodes) {
  // fixed is the bit reported as "static_nodes"; static itself is a keyword and can't name a
  // variable.
  const int bind = 2, balancing = 1 << 13, relative = 1 << 14, fixed = 1 << 15;
  const struct {
    const char *what;
    int mode;
    std::vector<unsigned long> mask;
    mempolicy_record want;
  } cases[] = {
      {"default", 0, {0}, policy("default")},
      {"default keeps no stray node", 0, {1}, policy("default")},
      {"preferred", 1, {0x2}, policy("preferred", {1})},
      {"preferred without a node is local", 1, {0}, policy("local")},
      {"preferred with no mask word is local", 1, {}, policy("local")},
      {"bind", bind, {0x1}, policy("bind", {0})},
      {"interleave", 3, {0xf}, policy("interleave", {0, 1, 2, 3})},
      {"local has no nodes", 4, {0x1}, policy("local")},
      {"preferred_many", 5, {0x5}, policy("preferred_many", {0, 2})},
      {"weighted_interleave", 6, {0x3}, policy("weighted_interleave", {0, 1})},
      {"a mode without a name is its number", 7, {0x1}, policy("7", {0})},
      {"numa_balancing, as numactl --balancing --membind=0 shows [8194]", 8194, {0x1},
       policy("bind", {0}, {"numa_balancing"})},
      {"every flag, in order", bind | fixed | relative | balancing, {0x1},
       policy("bind", {0}, {"static_nodes", "relative_nodes", "numa_balancing"})},
      {"flags on preferred without a node", 1 | fixed, {0}, policy("local", {}, {"static_nodes"})},
      {"nodes beyond the first word", bind, {0x1, 0x3, 0, 1UL << 63},
       policy("bind", {0, 64, 65, 255})},
  };
  // The last row shows the node arithmetic: bit 63 of word 3 is 3 * 64 + 63 = 255, which takes an
  // unsigned long of 64 bits.
  for (const auto &c : cases) EXPECT_EQ(decode_mempolicy(c.mode, c.mask), c.want) << c.what;
}

TEST(Mempolicy, TextAndJson) {
  const struct {
    mempolicy_record policy;
    std::string text;
    std::string json;
  } cases[] = {
      {policy("default"), "default", R"({"mode":"default","nodes":[],"flags":[]})"},
      {policy("local"), "local", R"({"mode":"local","nodes":[],"flags":[]})"},
      {policy("bind", {0}), "bind 0", R"({"mode":"bind","nodes":[0],"flags":[]})"},
      {policy("interleave", {0, 1, 2, 3}), "interleave 0-3",
       R"({"mode":"interleave","nodes":[0,1,2,3],"flags":[]})"},
      {policy("preferred", {1}), "preferred 1", R"({"mode":"preferred","nodes":[1],"flags":[]})"},
      {policy("preferred_many", {0, 2}), "preferred_many 0,2",
       R"({"mode":"preferred_many","nodes":[0,2],"flags":[]})"},
      {policy("bind", {0}, {"numa_balancing"}), "bind 0",
       R"({"mode":"bind","nodes":[0],"flags":["numa_balancing"]})"},
      {policy("9", {1}), "9 1", R"({"mode":"9","nodes":[1],"flags":[]})"},
      {failure("Invalid argument"), "error", R"({"error":"Invalid argument"})"},
  };
  for (const auto &c : cases) {
    // The text leaves flags out, so the rows for bind on node 0 with and without numa_balancing
    // both expect "bind 0"; only the JSON tells them apart.
    EXPECT_EQ(mempolicy_text(c.policy), c.text);
    const nlohmann::ordered_json doc = mempolicy_json(c.policy);
    // Compares exact text, key order included, which holds because ordered_json keeps keys in the
    // order they were inserted.
    EXPECT_EQ(doc.dump(), c.json) << c.text;
    // Back from the document, and through a binary form as a wire carries it.
    EXPECT_EQ(mempolicy_from_json(doc), c.policy) << c.text;
    // The conversion to plain json sorts the keys, so this also shows that the reader finds them
    // by name and doesn't depend on their order.
    const std::vector<std::uint8_t> cbor = nlohmann::json::to_cbor(doc);
    EXPECT_EQ(mempolicy_from_json(nlohmann::json::from_cbor(cbor)), c.policy) << c.text;
  }
}

TEST(Mempolicy, MalformedJsonIsRefused) {
  // Every text is valid JSON, as parse would otherwise throw before the reader is reached. Some
  // have the wrong shape or lack a key; others fail on a value, such as "bound", which is neither
  // a mode name nor a number, or "-", a sign without digits.
  const char *cases[] = {
      "null",
      "[]",
      R"({})",
      R"({"error":""})",
      R"({"error":5})",
      R"({"mode":"bind","nodes":[0]})",
      R"({"mode":"bind","flags":[]})",
      R"({"nodes":[0],"flags":[]})",
      R"({"mode":"","nodes":[],"flags":[]})",
      R"({"mode":"bound","nodes":[0],"flags":[]})",
      R"({"mode":"-","nodes":[0],"flags":[]})",
      R"({"mode":"bind","nodes":[-1],"flags":[]})",
      R"({"mode":"bind","nodes":[1,0],"flags":[]})",
      R"({"mode":"bind","nodes":[0,0],"flags":[]})",
      R"({"mode":"bind","nodes":[0.5],"flags":[]})",
      R"({"mode":"bind","nodes":["0"],"flags":[]})",
      R"({"mode":"bind","nodes":[99999999999],"flags":[]})",
      R"({"mode":"bind","nodes":[0],"flags":[1]})",
      R"({"mode":"bind","nodes":{},"flags":[]})",
  };
  for (const char *text : cases)
    EXPECT_EQ(mempolicy_from_json(nlohmann::ordered_json::parse(text)), std::nullopt) << text;
}
