#include "crates/spn/spn.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Counts heap allocations made by this thread while a test asks for it.
namespace {
thread_local bool g_count_allocations = false;
thread_local int g_allocations = 0;
}  // namespace

// The replacements pair malloc with free; GCC cannot see that and warns about free in delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (g_count_allocations) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace orl::spn {
namespace {

using DropReasons = std::array<std::uint16_t, 32>;  // index block * 8 + point

PointDataWrapper point_at(float x, float y, float z, float velocity,
                          std::uint16_t drop_reason = kDropReasonValid) {
  PointDataWrapper p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.radial_vel = velocity;
  p.drop_reason = drop_reason;
  return p;
}

// A group with a distinct header and group words, every point invalid (drop reason 0).
PointGroupWrapper blank_group(std::uint32_t sequence) {
  PointGroupWrapper g;
  g.header.timestamp_seconds = 1700000000 + sequence;
  g.header.timestamp_nanoseconds = static_cast<std::int32_t>(sequence * 1000);
  g.header.frame_index = 40 + sequence;
  g.header.message_type = MessageType::PointGroup;
  g.header.device_number = 7;
  g.header.proto_version = kProtoVersion;
  g.header.device_type = 2;
  g.sequence_number = sequence;
  g.group_word_1 = 0xA0000000u + sequence;
  g.group_word_2 = 0xB0000000u + sequence;
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    g.point(i).point_index = static_cast<std::uint32_t>(i);
    g.point(i).drop_reason = 0;
  }
  return g;
}

// A group of 32 valid points at one place with one velocity: every point matches its
// neighbours in another such group.
PointGroupWrapper uniform_group(std::uint32_t sequence) {
  PointGroupWrapper g = blank_group(sequence);
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    PointDataWrapper p = point_at(10.0f, 5.0f, 1.0f, 2.0f);
    p.point_index = static_cast<std::uint32_t>(i);
    g.point(i) = p;
  }
  return g;
}

DropReasons drop_reasons(const PointGroupWrapper& g) {
  DropReasons r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = g.point(i).drop_reason;
  return r;
}

// Everything but the drop reasons is as it was given.
void expect_same_but_drop_reasons(const PointGroupWrapper& out, const PointGroupWrapper& in) {
  EXPECT_EQ(out.header, in.header);
  EXPECT_EQ(out.sequence_number, in.sequence_number);
  EXPECT_EQ(out.group_word_1, in.group_word_1);
  EXPECT_EQ(out.group_word_2, in.group_word_2);
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    EXPECT_EQ(0, std::memcmp(&out.point(i), &in.point(i), offsetof(PointDataWrapper, drop_reason)))
        << "point " << i;
  }
}

TEST(SinglePointNoiseFilter, HoldsEachGroupBackByOneCall) {
  SinglePointNoiseFilter filter;
  std::vector<PointGroupWrapper> given;
  for (std::uint32_t seq = 1; seq <= 5; ++seq) {
    SCOPED_TRACE(seq);
    given.push_back(uniform_group(seq));
    auto out = filter.process(given.back());
    if (seq == 1) {
      EXPECT_FALSE(out.has_value());
      continue;
    }
    ASSERT_TRUE(out.has_value());
    expect_same_but_drop_reasons(*out, given[seq - 2]);
  }
}

// Groups G1, G2, G3 in turn, nothing after. In every group point 6 of each block is invalid
// with drop reason 5; G1 has an outlier at block 3 point 2 and one at block 2 point 3, G2 one at
// block 1 point 4. Everything else sits at one place.
TEST(SinglePointNoiseFilter, WorkedExampleGroupByGroup) {
  std::array<PointGroupWrapper, 3> g = {uniform_group(1), uniform_group(2), uniform_group(3)};
  for (auto& group : g) {
    for (auto& block : group.data_blocks) block.points[6].drop_reason = 5;
  }
  g[0].data_blocks[3].points[2].x = 100.0f;
  g[0].data_blocks[2].points[3].radial_vel = -4.0f;
  g[1].data_blocks[1].points[4].z = -60.0f;

  SinglePointNoiseFilter filter;

  // Call 1: G1 is held, nothing comes out.
  EXPECT_FALSE(filter.process(g[0]).has_value());

  // Call 2: G1 comes out. Its blocks 0 and 1 lack their two predecessors: every point is
  // noise, whatever it was. Blocks 2 and 3 are judged: only the outliers are marked, the
  // invalid points keep their reason.
  auto out1 = filter.process(g[1]);
  ASSERT_TRUE(out1.has_value());
  expect_same_but_drop_reasons(*out1, g[0]);
  DropReasons want1{};
  for (std::size_t i = 0; i < 16; ++i) want1[i] = kDropReasonNoise;
  for (std::size_t i = 16; i < 32; ++i) want1[i] = i % 8 == 6 ? 5 : kDropReasonValid;
  want1[3 * 8 + 2] = kDropReasonNoise;
  want1[2 * 8 + 3] = kDropReasonNoise;
  EXPECT_EQ(drop_reasons(*out1), want1);

  // Call 3: G2 comes out, every block judged on four comparisons.
  auto out2 = filter.process(g[2]);
  ASSERT_TRUE(out2.has_value());
  expect_same_but_drop_reasons(*out2, g[1]);
  DropReasons want2{};
  for (std::size_t i = 0; i < 32; ++i) want2[i] = i % 8 == 6 ? 5 : kDropReasonValid;
  want2[1 * 8 + 4] = kDropReasonNoise;
  EXPECT_EQ(drop_reasons(*out2), want2);
  // G3 stays held: no call hands it out.
}

// Runs three groups through a filter, with `setup` placing points into the second, and
// returns the second group as the filter hands it out on the third call.
template <typename Setup>
PointGroupWrapper judge_middle_group(SpnConfig config, Setup setup) {
  SinglePointNoiseFilter filter(config);
  std::array<PointGroupWrapper, 3> g = {blank_group(1), blank_group(2), blank_group(3)};
  setup(g);
  EXPECT_FALSE(filter.process(g[0]).has_value());
  EXPECT_TRUE(filter.process(g[1]).has_value());
  auto out = filter.process(g[2]);
  EXPECT_TRUE(out.has_value());
  return out.value_or(PointGroupWrapper{});
}

TEST(SinglePointNoiseFilter, MatchesWithinUnitDistance) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    PointDataWrapper a;
    PointDataWrapper b;
    bool match;
  };
  const Case kCases[] = {
      {"range 2.2 apart is exactly one unit", point_at(2.2f, 0, 0, 0), point_at(0, 0, 0, 0), true},
      {"range 2.3 apart", point_at(2.3f, 0, 0, 0), point_at(0, 0, 0, 0), false},
      {"range one step of float above 2.2 apart", point_at(std::nextafter(2.2f, 3.0f), 0, 0, 0),
       point_at(0, 0, 0, 0), false},
      {"velocity 0.3 apart is exactly one unit", point_at(3, 0, 0, 0.3f), point_at(3, 0, 0, 0),
       true},
      {"velocity 0.31 apart", point_at(3, 0, 0, 0.31f), point_at(3, 0, 0, 0), false},
      {"same range on opposite sides", point_at(2.2f, 0, 0, 0), point_at(-2.2f, 0, 0, 0), true},
      {"range from all three coordinates", point_at(1, 2, 2, 0), point_at(0, 0, 3, 0), true},
      {"range and velocity together", point_at(1.1f, 0, 0, 0.15f), point_at(0, 0, 0, 0), true},
      {"coordinate not a number", point_at(kNaN, 0, 0, 0), point_at(0, 0, 0, 0), false},
      {"infinite velocities", point_at(1, 0, 0, kInf), point_at(1, 0, 0, kInf), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The pair are next to each other (G2 blocks 1 and 2) and have no other valid neighbour.
    PointGroupWrapper out = judge_middle_group(kDefaultSpnConfig, [&](auto& g) {
      g[1].data_blocks[1].points[5] = c.a;
      g[1].data_blocks[2].points[5] = c.b;
    });
    const std::uint16_t want = c.match ? kDropReasonValid : kDropReasonNoise;
    EXPECT_EQ(out.data_blocks[1].points[5].drop_reason, want);
    EXPECT_EQ(out.data_blocks[2].points[5].drop_reason, want);
  }
}

TEST(SinglePointNoiseFilter, ComparesOnlyPointsOfTheSameIndex) {
  PointGroupWrapper out = judge_middle_group(kDefaultSpnConfig, [](auto& g) {
    g[1].data_blocks[1].points[3] = point_at(4, 4, 0, 1);
    g[1].data_blocks[2].points[4] = point_at(4, 4, 0, 1);
  });
  EXPECT_EQ(out.data_blocks[1].points[3].drop_reason, kDropReasonNoise);
  EXPECT_EQ(out.data_blocks[2].points[4].drop_reason, kDropReasonNoise);
}

TEST(SinglePointNoiseFilter, InvalidNeighboursNeverMatch) {
  // Same place as the point, but none of the four neighbours is valid.
  const std::uint16_t kOtherReasons[] = {0, 2, 16, 21};
  PointGroupWrapper out = judge_middle_group(kDefaultSpnConfig, [&](auto& g) {
    g[1].data_blocks[1].points[0] = point_at(1, 1, 1, 1);
    PointDataWrapper* neighbours[] = {
        &g[0].data_blocks[3].points[0], &g[1].data_blocks[0].points[0],
        &g[1].data_blocks[2].points[0], &g[1].data_blocks[3].points[0]};
    for (std::size_t k = 0; k < 4; ++k) *neighbours[k] = point_at(1, 1, 1, 1, kOtherReasons[k]);
  });
  EXPECT_EQ(out.data_blocks[1].points[0].drop_reason, kDropReasonNoise);
  // The invalid points keep their reasons.
  EXPECT_EQ(out.data_blocks[0].points[0].drop_reason, 2);
  EXPECT_EQ(out.data_blocks[2].points[0].drop_reason, 16);
  EXPECT_EQ(out.data_blocks[3].points[0].drop_reason, 21);
}

TEST(SinglePointNoiseFilter, MarksPointsWithFewerMatchesThanMinNeighbors) {
  struct Case {
    std::uint32_t min_neighbors;
    int matching_neighbours;
    bool marked;
  };
  const Case kCases[] = {
      {0, 0, false}, {1, 0, true},  {1, 1, false}, {1, 4, false},
      {2, 1, true},  {2, 2, false}, {4, 4, false}, {5, 4, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "min_neighbors " << c.min_neighbors << ", matches "
                                    << c.matching_neighbours);
    SpnConfig config = kDefaultSpnConfig;
    config.min_neighbors = c.min_neighbors;
    // The point under test is G2 block 1 point 2; its neighbours are G1 block 3 and G2 blocks
    // 0, 2 and 3. The first `matching_neighbours` of them sit with it, the rest far away.
    PointGroupWrapper out = judge_middle_group(config, [&](auto& g) {
      g[1].data_blocks[1].points[2] = point_at(8, 0, 0, 0);
      PointDataWrapper* neighbours[] = {&g[0].data_blocks[3].points[2],
                                        &g[1].data_blocks[0].points[2],
                                        &g[1].data_blocks[2].points[2],
                                        &g[1].data_blocks[3].points[2]};
      for (int k = 0; k < 4; ++k) {
        *neighbours[k] = point_at(k < c.matching_neighbours ? 8.0f : 80.0f, 0, 0, 0);
      }
    });
    EXPECT_EQ(out.data_blocks[1].points[2].drop_reason,
              c.marked ? kDropReasonNoise : kDropReasonValid);
  }
}

TEST(SinglePointNoiseFilter, FirstGroupLeadingBlocksAreNoiseEvenWithoutThreshold) {
  SpnConfig config = kDefaultSpnConfig;
  config.min_neighbors = 0;
  SinglePointNoiseFilter filter(config);
  PointGroupWrapper first = blank_group(1);
  for (std::size_t i = 0; i < 32; ++i) {
    first.point(i) = point_at(static_cast<float>(i) * 10, 0, 0, 0);
  }
  first.point(3).drop_reason = 7;
  EXPECT_FALSE(filter.process(first).has_value());
  auto out = filter.process(blank_group(2));
  ASSERT_TRUE(out.has_value());
  for (std::size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    // Blocks 0 and 1 have only 2 and 3 comparisons; blocks 2 and 3 are judged normally, and
    // with no threshold nothing there is marked.
    EXPECT_EQ(out->point(i).drop_reason, i < 16 ? kDropReasonNoise : kDropReasonValid);
  }
}

TEST(SinglePointNoiseFilter, ProcessAllocatesNothing) {
  SinglePointNoiseFilter filter;
  const PointGroupWrapper a = uniform_group(1);
  const PointGroupWrapper b = uniform_group(2);
  g_allocations = 0;
  g_count_allocations = true;
  for (int i = 0; i < 16; ++i) {
    auto out = filter.process(i % 2 == 0 ? a : b);
    (void)out;
  }
  g_count_allocations = false;
  EXPECT_EQ(g_allocations, 0);
}

#ifndef _WIN32
// The lines the probe writes to standard error with the given filter, without their
// "[time LEVEL target] " prefix; only lines of the filter's target are kept.
std::vector<std::string> probe_lines(const std::string& filter_env) {
  const std::string command = "ORLUNE_LOG='" + filter_env + "' ORLUNE_LOG_STYLE=never '" +
                              SPN_LOG_PROBE_PATH + "' 2>&1 >/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return lines;
  }
  std::string line;
  char chunk[512];
  while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr) {
    line += chunk;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    const auto close = line.find("] ");
    if (line.find(" spn::spn") != std::string::npos && close != std::string::npos) {
      lines.push_back(line.substr(close + 2));
    }
    line.clear();
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

TEST(SinglePointNoiseFilterLog, TraceLinePerComparedValidPairInScheduleOrder) {
  // First call: the five pairs inside the first group; (0,1) has two valid pairs, at point 0
  // and point 7. Second call: only the second group's block 0 point 0 is valid, compared with
  // the first group's blocks 3 and 2 (pairs (3,4) and (3,5)).
  const std::vector<std::string> kTraceLines = {
      "SPN: r(3,2.2) , d(0,0.3) -> 1.0640635",
      "SPN: r(3,2.5) , d(-1,0.0000001) -> 3.3410726",
      "SPN: r(3,0) , d(0,-0.5) -> 2.153435",
      "SPN: r(2.2,0) , d(0.3,-0.5) -> 2.8480012",
      "SPN: r(2.2,0.0000001) , d(0.3,100000000000000000000) -> inf",
      "SPN: r(0,0.0000001) , d(-0.5,100000000000000000000) -> inf",
      "SPN: r(3,3) , d(0,0) -> 0",
      "SPN: r(3,2.2) , d(0,0.3) -> 1.0640635",
  };
  struct Case {
    const char* filter;
    bool traced;
  };
  const Case kCases[] = {
      {"spn=trace", true},
      {"trace", true},
      {"spn::spn=trace", true},
      {"spn=debug", false},
      {"points_client=trace", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.filter);
    const auto lines = probe_lines(c.filter);
    EXPECT_EQ(lines, c.traced ? kTraceLines : std::vector<std::string>{});
  }
}
#endif

}  // namespace
}  // namespace orl::spn
