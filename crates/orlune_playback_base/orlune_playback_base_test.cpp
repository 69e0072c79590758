/*
 * Tests the playback reader through its public interface: error text and formatting, timestamp
 * arithmetic, opening and refusing files, reading, filtering and refusing frames, the end-of-file
 * rules for a file still being written, and frame-buffer growth. Each test builds its data-log
 * images in a TempDir from the preamble, frame_record, make_frame and concat helpers, then drives
 * one OrlunePlaybackBase and compares outcomes through read_one's single string. Cases that could
 * hang or that need a tightened address-space limit run in forked children, so a failure ends the
 * child and not the test binary. The log tests run a separate probe program with ORLUNE_LOG set
 * and search its standard error for lines.
 */
#include "crates/orlune_playback_base/orlune_playback_base.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/child_process.h"
#include "base/testing/sanitizers.h"
#include "crates/orlune_playback_base/playback_test_files.h"

namespace orl::playback {
namespace {

using namespace orl::playback::testing;  // NOLINT
using Kind = FrameReadError::Kind;

// The same text as the implementation's short-read error; open_file returns it when the file ends
// inside the prefix or the 28-byte header, and next_frame when a body is cut short.
constexpr const char* kShort = "failed to fill whole buffer";
constexpr const char* kBadMagic = "Invalid file signature, not a valid Orlune data log.";

// Reads one frame and returns the error's debug text, or "ok".
std::string read_one(OrlunePlaybackBase& reader) {
  // Folding success and failure into one string lets each expectation check the error's kind and
  // payload together, e.g. R"(IOError("No file is open"))".
  auto status = reader.next_frame();
  return status.ok() ? "ok" : status.error().debug_text();
}

// Each case is checked twice: directly, and through the fmt::formatter specialization for "{:?}",
// so the formatter and debug_text cannot drift apart.
TEST(FrameReadError, DebugText) {
  struct Case {
    FrameReadError error;
    const char* text;
  };
  const Case kCases[] = {
      {FrameReadError::end_of_file(), "EndOfFile"},
      {FrameReadError::io_error("No file is open"), R"(IOError("No file is open"))"},
      {FrameReadError::invalid_frame("say \"hi\""), R"(InvalidFrame("say \"hi\""))"},
      {FrameReadError::deserialize_error("a\\b"), R"(DeserializeError("a\\b"))"},
      {FrameReadError::parse_error("l1\nl2\t\r"), R"(ParseError("l1\nl2\t\r"))"},
      {FrameReadError::parse_error(std::string("nul\0 bell\x07 del\x7f", 15)),
       R"(ParseError("nul\0 bell\u{7} del\u{7f}"))"},
      {FrameReadError::io_error("caf\xc3\xa9"), "IOError(\"caf\xc3\xa9\")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.debug_text(), c.text);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.text);
  }
}

TEST(FrameTimestamp, CombinesSecondsAndSignedNanosecondsWithWrap) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanoseconds;
    std::uint64_t expected;
  };
  // Worked numbers: {1, -1} gives 1'000'000'000 plus 2^64 - 1, which wraps to 999'999'999; {0, -1}
  // is all ones; {-1, 0} turns -1 seconds into 2^64 - 1, and multiplying by 1e9 wraps to the
  // unsigned image of -1e9.
  const Case kCases[] = {
      {1'700'000'000, 123'456'789, 1'700'000'000'123'456'789u},
      {0, 0, 0},
      {1, -1, 999'999'999u},
      {0, -1, ~std::uint64_t{0}},
      {-1, 0, static_cast<std::uint64_t>(-1'000'000'000)},
      // Overflow wraps: 2^63 / 1e9 rounded up, times 1e9, passes 2^63.
      {9'223'372'037, 0, 9'223'372'037'000'000'000u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(fmt::format("{} s {} ns", c.seconds, c.nanoseconds));
    rec::FrameLogHeader h;
    h.timestamp_seconds = c.seconds;
    h.timestamp_nanoseconds = c.nanoseconds;
    EXPECT_EQ(frame_timestamp_ns(h), c.expected);
  }
}

// A fresh reader is Closed. next_frame reports the closed state as an IOError, while reset returns
// a plain Error carrying the same text. Neither call opens anything.
TEST(OrlunePlaybackBase, NewReaderHasNoFile) {
  OrlunePlaybackBase reader(true);
  EXPECT_FALSE(reader.is_open());
  EXPECT_TRUE(reader.filter_points());
  EXPECT_EQ(reader.frames_read(), 0u);
  EXPECT_EQ(reader.data_start_offset(), 0u);
  EXPECT_FALSE(reader.file_header().has_value());
  EXPECT_EQ(reader.buffer().frame_buffer.size(), kInitialFrameBufferSize);
  EXPECT_EQ(reader.frame_header(), rec::FrameLogHeader{});
  EXPECT_EQ(reader.frame().header.message_type, MessageType::Unknown);
  EXPECT_TRUE(reader.frame().points.empty());

  EXPECT_EQ(read_one(reader), R"(IOError("No file is open"))");
  auto reset = reader.reset();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().text(), "No file is open");
  EXPECT_FALSE(reader.is_open());
}

// One frame is read from a good file first, so every failed open can be checked to leave the
// counter at 1, the offset at 36 and both headers untouched. Reading the second frame afterwards
// then shows the old file's position survived too.
TEST(OrlunePlaybackBase, OpenFailuresKeepTheOpenFile) {
  TempDir dir;
  const Bytes good = concat({preamble(), frame_record(make_frame(1)), frame_record(make_frame(2))});
  const std::string good_path = dir.write("good.orln", good);

  PreambleFields bad_magic;
  bad_magic.magic[3] = 'M';
  PreambleFields bad_first;
  bad_first.magic[0] = 'o';
  const Bytes full = preamble();
  struct Case {
    const char* name;
    Bytes bytes;     // file contents; ignored when missing
    bool missing;
    const char* error;
  };
  // 7 bytes ends inside the prefix. 20 and 35 bytes end inside the 28-byte header, 35 being one
  // byte short of the 36-byte preamble. The last case is only the 8-byte prefix with a wrong
  // magic: the magic is checked before the header is read, so it reports bad magic rather than a
  // short read.
  const Case kCases[] = {
      {"missing", {}, true, "No such file or directory (os error 2)"},
      {"empty", {}, false, kShort},
      {"7 bytes", Bytes(full.begin(), full.begin() + 7), false, kShort},
      {"20 bytes", Bytes(full.begin(), full.begin() + 20), false, kShort},
      {"35 bytes", Bytes(full.begin(), full.begin() + 35), false, kShort},
      {"wrong last magic byte", preamble(bad_magic), false, kBadMagic},
      {"wrong first magic byte", concat({preamble(bad_first), frame_record(make_frame(9))}), false,
       kBadMagic},
      {"wrong magic, short", Bytes{'O', 'R', 'L', 'X', 28, 0, 0, 0}, false, kBadMagic},
  };

  OrlunePlaybackBase reader(false);
  ASSERT_TRUE(reader.open_file(good_path).ok());
  ASSERT_EQ(read_one(reader), "ok");
  const auto header_before = reader.frame_header();
  const auto file_header_before = reader.file_header();

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The missing case names a path that is never written; the other cases overwrite the same
    // bad.orln each round.
    const std::string path = c.missing ? dir.file("nope.orln") : dir.write("bad.orln", c.bytes);
    auto status = reader.open_file(path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), c.error);
    EXPECT_TRUE(reader.is_open());
    EXPECT_EQ(reader.frames_read(), 1u);
    EXPECT_EQ(reader.data_start_offset(), 36u);
    EXPECT_EQ(reader.file_header(), file_header_before);
    EXPECT_EQ(reader.frame_header(), header_before);
  }
  // The old file plays on from where it was.
  ASSERT_EQ(read_one(reader), "ok");
  // Frame 2 comes next because the failed opens never touched the reader's file or its position.
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 2);
  EXPECT_EQ(reader.frames_read(), 2u);
  EXPECT_EQ(read_one(reader), "EndOfFile");
}

// The directory passes open and is refused after fstat with EISDIR. open itself fails on a Unix
// socket with ENXIO, so that case shows the system's text rather than "Not a regular file: a
// socket". /dev/null is a character device.
TEST(OrlunePlaybackBase, OpenRefusesAtOnceWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.orln");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir.file("sock.orln");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // bind creates the socket's file at socket_path so that open_file has something to find there;
  // the descriptor is closed only after all cases have run.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string good =
      dir.write("good.orln", concat({preamble(), frame_record(make_frame(1)),
                                     frame_record(make_frame(2))}));
  struct Case {
    std::string path;
    const char* error;
  };
  const Case kCases[] = {
      {dir.path().string(), "Is a directory (os error 21)"},
      // No writer ever opens it: a blocking open would wait for ever.
      {fifo, "Not a regular file: a FIFO"},
      {socket_path, "No such device or address (os error 6)"},
      {"/dev/null", "Not a regular file: a character device"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // In a child with a time limit, so that a hang fails the test instead of stopping it.
    const auto child = orl::testing::run_forked(
        [&] {
          OrlunePlaybackBase reader(true);
          // Each step exits with its own code from 10 to 14, so a failing exit code names the
          // step; 12 also prints the actual text.
          if (!reader.open_file(good).ok() || read_one(reader) != "ok") return 10;
          auto status = reader.open_file(c.path);
          if (status.ok()) return 11;
          if (status.error().text() != c.error) {
            std::fprintf(stderr, "%s\n", status.error().text().c_str());
            return 12;
          }
          // The file open before plays on.
          if (!reader.is_open() || read_one(reader) != "ok") return 13;
          return reader.frame().header.timestamp_seconds == 2 ? 0 : 14;
        },
        std::chrono::seconds(10));
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_code, 0);
  }
  ::close(sock);
}

// With no frame bytes after the preamble, next_frame reads zero header bytes. No seek is needed
// and EndOfFile simply repeats, with the file left open.
TEST(OrlunePlaybackBase, PreambleOnlyFileEndsAtOnce) {
  TempDir dir;
  OrlunePlaybackBase reader(true);
  ASSERT_TRUE(reader.open_file(dir.write("empty.orln", preamble())).ok());
  EXPECT_TRUE(reader.is_open());
  EXPECT_EQ(reader.data_start_offset(), 36u);
  ASSERT_TRUE(reader.file_header().has_value());
  EXPECT_EQ(reader.file_header()->created_seconds, 1'700'000'000);
  EXPECT_EQ(reader.file_header()->api_version, 0x00030552u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_one(reader), "EndOfFile");
  EXPECT_EQ(reader.frames_read(), 0u);
  EXPECT_TRUE(reader.is_open());
}

// Every size field here is wrong on purpose. If file_header_size 40 were honoured the first frame
// would be misread, and if frame_header_size 99 were honoured the second would be. api_version is
// only unpacked for a log line, and message_version and frame_index_log are passed through into
// frame_header unchecked.
TEST(OrlunePlaybackBase, IgnoresStoredSizesAndCounts) {
  TempDir dir;
  PreambleFields odd;
  odd.file_header_size = 40;
  odd.frame_header_size = 99;
  odd.total_frames = 12345;
  odd.api_version = 0xFFFFFFFF;
  FrameHeaderFields fields;
  fields.seconds = 5;
  fields.message_version = 0xDEADBEEF;
  fields.frame_index_log = 77;
  const Bytes bytes =
      concat({preamble(odd), frame_record(serialize(make_frame(5)), fields),
              frame_record(make_frame(6))});
  OrlunePlaybackBase reader(true);
  ASSERT_TRUE(reader.open_file(dir.write("odd.orln", bytes)).ok());
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 5);
  EXPECT_EQ(reader.frame_header().frame_index_log, 77u);
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 6);
  EXPECT_EQ(read_one(reader), "EndOfFile");
}

TEST(OrlunePlaybackBase, ReadsFramesThenResets) {
  TempDir dir;
  const auto f1 = make_frame(1'700'000'000, 1, 3);
  const auto f2 = make_frame(1'700'000'000, 100'000'001, 0);
  const auto f3 = make_frame(1'700'000'001, 5, 2);
  // Filtering is off so the point counts compare directly with the frames as built.
  OrlunePlaybackBase reader(false);
  ASSERT_TRUE(reader.open_file(dir.write(
      "three.orln",
      concat({preamble(), frame_record(f1), frame_record(f2), frame_record(f3)}))).ok());

  const OrluneFrameWrapper* expected[] = {&f1, &f2, &f3};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(read_one(reader), "ok");
    EXPECT_EQ(reader.frames_read(), i + 1);
    EXPECT_EQ(reader.frame().header, expected[i]->header);
    EXPECT_EQ(reader.frame().config.full_config, "cfg");
    ASSERT_EQ(reader.frame().points.size(), expected[i]->points.size());
    EXPECT_EQ(reader.frame_header().timestamp_seconds, expected[i]->header.timestamp_seconds);
    // next_frame accepts a frame only when the header's type field equals MessageType::OrluneFrame
    // cast to 16 bits, so every successful read shows that value here.
    EXPECT_EQ(reader.frame_header().message_type, 2u);
  }
  // The last frame read is f3: 1'700'000'001 × 1e9 + 5 = 1'700'000'001'000'000'005.
  EXPECT_EQ(reader.frame_timestamp_ns(), 1'700'000'001'000'000'005u);
  EXPECT_EQ(read_one(reader), "EndOfFile");
  EXPECT_EQ(reader.frames_read(), 3u);

  // reset only moves the file back to offset 36 and clears the counters; the decoded frame and
  // header stay until the next read overwrites them.
  ASSERT_TRUE(reader.reset().ok());
  EXPECT_EQ(reader.frames_read(), 0u);
  // The last header and frame stay until the next read.
  EXPECT_EQ(reader.frame_header().timestamp_seconds, 1'700'000'001);
  EXPECT_EQ(reader.frame().header, f3.header);
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(reader.frame().header, f1.header);
  EXPECT_EQ(reader.frames_read(), 1u);
}

TEST(OrlunePlaybackBase, FiltersInvalidPointsKeepingOrder) {
  TempDir dir;
  // Points 3, 7, 8, 20 and 31 are valid; the others carry assorted drop reasons.
  auto drop = [](std::size_t i) -> std::uint16_t {
    if (i == 3 || i == 7 || i == 8 || i == 20 || i == 31) return 1;
    return i % 2 ? 16 : 0;
  };
  const std::string path =
      dir.write("f.orln", concat({preamble(), frame_record(make_frame(1, 0, 32, drop))}));
  struct Case {
    bool filter;
    std::vector<float> xs;
  };
  std::vector<float> all;
  for (int i = 0; i < 32; ++i) all.push_back(static_cast<float>(i));
  const Case kCases[] = {{true, {3, 7, 8, 20, 31}}, {false, all}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filter);
    OrlunePlaybackBase reader(c.filter);
    ASSERT_TRUE(reader.open_file(path).ok());
    ASSERT_EQ(read_one(reader), "ok");
    std::vector<float> xs;
    for (const auto& p : reader.frame().points) xs.push_back(p.x);
    EXPECT_EQ(xs, c.xs);
  }
}

// next_frame checks the decoded content's type first and the 26-byte header's type field second.
// The "header type" cases carry a proper frame body so that only the second check fails. Each
// record is followed by frame 99 to show that a refused frame's body has been consumed.
TEST(OrlunePlaybackBase, RefusesFramesThatAreNotFrameMessages) {
  TempDir dir;
  FrameHeaderFields type1;
  type1.message_type = 1;
  type1.seconds = 11;
  FrameHeaderFields type0;
  type0.message_type = 0;
  type0.seconds = 12;
  const Bytes garbage(64, 0xAB);
  struct Case {
    const char* name;
    Bytes record;
    std::string error;
  };
  const Case kCases[] = {
      {"point group body", frame_record(point_group_body()),
       R"(InvalidFrame("Unexpected message type: PointGroup, expected OrluneFrame"))"},
      {"default frame", frame_record(make_frame(3, 0, 2, MessageType::Unknown)),
       R"(InvalidFrame("Unexpected message type: Unknown, expected OrluneFrame"))"},
      {"heartbeat frame", frame_record(make_frame(3, 0, 2, MessageType::Heartbeat)),
       R"(InvalidFrame("Unexpected message type: Heartbeat, expected OrluneFrame"))"},
      {"header type 1", frame_record(serialize(make_frame(11)), type1),
       R"x(InvalidFrame("Frame header message type (1) doesn't match frame content )x"
       R"x(message type (OrluneFrame)"))x"},
      {"header type 0", frame_record(serialize(make_frame(12)), type0),
       R"x(InvalidFrame("Frame header message type (0) doesn't match frame content )x"
       R"x(message type (OrluneFrame)"))x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OrlunePlaybackBase reader(true);
    ASSERT_TRUE(reader.open_file(dir.write(
        "bad.orln", concat({preamble(), c.record, frame_record(make_frame(99))}))).ok());
    EXPECT_EQ(read_one(reader), c.error);
    EXPECT_EQ(reader.frames_read(), 0u);
    // The refused frame's header is kept; the reader moves on to the next frame.
    ASSERT_EQ(read_one(reader), "ok");
    EXPECT_EQ(reader.frame().header.timestamp_seconds, 99);
    EXPECT_EQ(reader.frames_read(), 1u);
  }
}

// The header is stored before the body is read and parsed, so a ParseError still leaves
// frame_header at seconds 4. The empty body reads zero bytes successfully and then fails in
// update_from_buffer, and the next read moves on to frame 8.
TEST(OrlunePlaybackBase, UndecodableBodiesAreParseErrors) {
  TempDir dir;
  const Bytes garbage(64, 0xAB);
  const Bytes cases[] = {garbage, Bytes{}, Bytes(7, 0)};
  for (const auto& body : cases) {
    SCOPED_TRACE(body.size());
    OrlunePlaybackBase reader(true);
    FrameHeaderFields fields;
    fields.seconds = 4;
    ASSERT_TRUE(reader.open_file(dir.write(
        "bad.orln",
        concat({preamble(), frame_record(body, fields), frame_record(make_frame(8))}))).ok());
    auto status = reader.next_frame();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), Kind::ParseError) << status.error().debug_text();
    EXPECT_FALSE(status.error().text().empty());
    EXPECT_EQ(reader.frame_header().timestamp_seconds, 4);
    ASSERT_EQ(read_one(reader), "ok");
    EXPECT_EQ(reader.frame().header.timestamp_seconds, 8);
  }
}

TEST(OrlunePlaybackBase, CutShortFrames) {
  TempDir dir;
  const Bytes first = frame_record(make_frame(1));
  const Bytes second = frame_record(make_frame(2));
  const Bytes base = concat({preamble(), first});
  struct Case {
    const char* name;
    std::size_t keep;  // bytes of the second frame record present
    std::vector<std::string> reads;
    std::int64_t header_seconds_after;  // frame_header after the reads
  };
  // 10 and 25 bytes end inside the 26-byte header: the reader seeks back and leaves frame_header
  // at 1. From 26 bytes on, the header is decoded (frame_header becomes 2) but the body falls
  // short: IOError once, then EndOfFile. frame() stays at 1 in every case because nothing is
  // parsed.
  const Case kCases[] = {
      {"10 bytes of header", 10, {"EndOfFile", "EndOfFile"}, 1},
      {"25 bytes of header", 25, {"EndOfFile"}, 1},
      {"header only", 26,
       {R"(IOError("failed to fill whole buffer"))", "EndOfFile", "EndOfFile"}, 2},
      {"one byte short", second.size() - 1,
       {R"(IOError("failed to fill whole buffer"))", "EndOfFile"}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = base;
    // The iterator offset needs a signed type; keep is at most the record's size.
    bytes.insert(bytes.end(), second.begin(), second.begin() + static_cast<long>(c.keep));
    OrlunePlaybackBase reader(true);
    ASSERT_TRUE(reader.open_file(dir.write("cut.orln", bytes)).ok());
    ASSERT_EQ(read_one(reader), "ok");
    for (const auto& expected : c.reads) EXPECT_EQ(read_one(reader), expected);
    EXPECT_EQ(reader.frames_read(), 1u);
    EXPECT_EQ(reader.frame_header().timestamp_seconds, c.header_seconds_after);
    EXPECT_EQ(reader.frame().header.timestamp_seconds, 1);
  }
}

// The appends give first 10 bytes, which end inside the header, then bytes up to 40, which finish
// the header and cut the body. After a partial header or body the reader seeks back to the frame's
// start and drops its buffered bytes. The next pread therefore sees whatever the writer has added
// since.
TEST(OrlunePlaybackBase, ReadsOnAsTheFileGrows) {
  TempDir dir;
  const Bytes second = frame_record(make_frame(2));
  const std::string path =
      dir.write("grow.orln", concat({preamble(), frame_record(make_frame(1))}));
  OrlunePlaybackBase reader(true);
  ASSERT_TRUE(reader.open_file(path).ok());
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(read_one(reader), "EndOfFile");

  // The writer's output arrives in pieces that cut the header and the body.
  dir.write("grow.orln", Bytes(second.begin(), second.begin() + 10), true);
  EXPECT_EQ(read_one(reader), "EndOfFile");
  dir.write("grow.orln", Bytes(second.begin() + 10, second.begin() + 40), true);
  EXPECT_EQ(read_one(reader), R"(IOError("failed to fill whole buffer"))");
  EXPECT_EQ(read_one(reader), "EndOfFile");
  dir.write("grow.orln", Bytes(second.begin() + 40, second.end()), true);
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 2);
  EXPECT_EQ(reader.frames_read(), 2u);
  EXPECT_EQ(read_one(reader), "EndOfFile");

  dir.write("grow.orln", frame_record(make_frame(3)), true);
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 3);
  EXPECT_EQ(read_one(reader), "EndOfFile");
}

// A frame message padded with zero bytes to exactly `size` body bytes.
Bytes padded_record(std::int64_t seconds, std::size_t size) {
  // Zero padding makes the body exactly size bytes, which fixes how far the frame buffer must
  // grow.
  Bytes body = serialize(make_frame(seconds));
  body.resize(size, 0);
  return frame_record(body);
}

TEST(OrlunePlaybackBase, FrameBufferGrowsByDoubling) {
  TempDir dir;
  const std::string path = dir.write(
      "big.orln", concat({preamble(), padded_record(1, 1'048'577), padded_record(2, 5'000'000),
                          padded_record(3, 4'000'000), padded_record(4, 1000)}));
  OrlunePlaybackBase reader(true);
  ASSERT_TRUE(reader.open_file(path).ok());
  // Starting at 1'048'576: 1'048'577 doubles once to 2'097'152, and 5'000'000 doubles twice, via
  // 4'194'304, to 8'388'608. 4'000'000 and 1000 then fit, and the buffer never shrinks.
  const std::size_t sizes_after[] = {2'097'152, 8'388'608, 8'388'608, 8'388'608};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(read_one(reader), "ok");
    EXPECT_EQ(reader.frame().header.timestamp_seconds, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(reader.buffer().frame_buffer.size(), sizes_after[i]);
  }
  // A new file does not shrink the buffer.
  ASSERT_TRUE(
      reader.open_file(dir.write("small.orln", concat({preamble(), padded_record(5, 1000)}))).ok());
  ASSERT_EQ(read_one(reader), "ok");
  // The frame buffer belongs to the reader, not the file, so opening a smaller file keeps the 8
  // MiB buffer.
  EXPECT_EQ(reader.buffer().frame_buffer.size(), 8'388'608u);
}

TEST(OrlunePlaybackBase, OversizedBodyFailsWithoutGrowing) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t data_size;
    std::size_t body_bytes_present;
  };
  // Each claimed size exceeds what the file holds after the header, so read_body stops at the
  // remaining-bytes check before growing. The last case is one byte short of its claim and stays
  // at 1 MiB rather than doubling to 2 MiB.
  const Case kCases[] = {
      {"4 GiB claimed", 0xFFFFFFFF, 100},
      {"2 GiB claimed, empty body", 0x80000000, 0},
      {"one byte past a 1 MiB buffer", 1'048'577, 1'048'576},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameHeaderFields fields;
    fields.data_size = c.data_size;
    const std::string path = dir.write(
        "huge.orln",
        concat({preamble(), frame_record(Bytes(c.body_bytes_present, 0), fields, true)}));
    OrlunePlaybackBase reader(true);
    ASSERT_TRUE(reader.open_file(path).ok());
    EXPECT_EQ(read_one(reader), R"(IOError("failed to fill whole buffer"))");
    // The claimed size is visible because the frame header is stored before the body is attempted.
    EXPECT_EQ(reader.frame_header().data_size, c.data_size);
    EXPECT_EQ(reader.buffer().frame_buffer.size(), kInitialFrameBufferSize);
    EXPECT_EQ(read_one(reader), "EndOfFile");
  }
}

// Virtual memory of this process in bytes.
std::size_t virtual_size() {
  // The first field of /proc/self/statm is the process's total size in pages; the result is 0 when
  // the file cannot be opened or parsed.
  std::size_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(OrlunePlaybackBase, FailedGrowthIsAnErrorAndSkipsTheFrame) {
  // The address and thread sanitizers reserve more address space than the limit below allows.
  if (orl::testing::kAddressSanitizer || orl::testing::kThreadSanitizer) {
    GTEST_SKIP() << "address-space limit under a sanitizer";
  }
  TempDir dir;
  // A sparse file: a frame claiming 200,000,000 body bytes that the file does hold (as a
  // hole), then a normal frame.
  constexpr std::uint32_t kHuge = 200'000'000;
  FrameHeaderFields fields;
  fields.data_size = kHuge;
  fields.seconds = 1;
  // The body is never written. The pwrite below puts the next frame past it, leaving a hole, so
  // the file's size covers all 200,000,000 bytes and the remaining-bytes check passes.
  const std::string path = dir.write("sparse.orln", concat({preamble(), frame_header(fields)}));
  const Bytes next = frame_record(make_frame(2));
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // 36 preamble bytes plus the 26-byte frame header plus the claimed body gives the offset of
    // the frame after it.
    ASSERT_EQ(::pwrite(fd, next.data(), next.size(), 36 + 26 + kHuge),
              static_cast<ssize_t>(next.size()));
    ::close(fd);
  }

  // In a child whose address space cannot take the doubled buffer (256 MiB).
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    OrlunePlaybackBase reader(true);
    if (!reader.open_file(path).ok()) _exit(10);
    // The file is opened before the limit is set, so only the frame-buffer growth meets it.
    // Doubling from 2^20 reaches 2^28 = 268'435'456, the first power of two at least 200'000'000,
    // and 256 MiB exceeds the 64 MiB of headroom.
    const rlimit limit{virtual_size() + (64u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    // On a failed calloc, grow_to keeps the 1 MiB buffer and read_body seeks past the claimed
    // body, so the following read finds frame 2.
    if (read_one(reader) != R"(IOError("failed to allocate a frame buffer of 268435456 bytes"))") {
      _exit(12);
    }
    if (reader.buffer().frame_buffer.size() != kInitialFrameBufferSize) _exit(13);
    if (reader.frame_header().data_size != kHuge) _exit(14);
    if (read_one(reader) != "ok" || reader.frame().header.timestamp_seconds != 2) _exit(15);
    if (read_one(reader) != "EndOfFile") _exit(16);
    // _exit ends the forked child without running exit handlers or flushing stdio buffers
    // inherited from the parent.
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST(OrlunePlaybackBase, SecondOpenStartsAfreshButKeepsTheLastFrame) {
  TempDir dir;
  const std::string a =
      dir.write("a.orln",
                concat({preamble(), frame_record(make_frame(1)), frame_record(make_frame(2))}));
  const std::string b = dir.write("b.orln", concat({preamble(), frame_record(make_frame(50))}));
  OrlunePlaybackBase reader(true);
  ASSERT_TRUE(reader.open_file(a).ok());
  ASSERT_EQ(read_one(reader), "ok");
  ASSERT_EQ(read_one(reader), "ok");
  // A second open resets the counter and position, but the buffer keeps frame 2 and its header
  // until frame 50 is read.
  ASSERT_TRUE(reader.open_file(b).ok());
  EXPECT_EQ(reader.frames_read(), 0u);
  EXPECT_EQ(reader.frame_header().timestamp_seconds, 2);
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 2);
  ASSERT_EQ(read_one(reader), "ok");
  EXPECT_EQ(reader.frame().header.timestamp_seconds, 50);
  EXPECT_EQ(read_one(reader), "EndOfFile");
}

// The file holds 30 bytes of the second record: its whole header and 4 body bytes. reset clears
// incomplete_frame_at_, so the cut-short frame is reported as an IOError again in round two, not
// as EndOfFile.
TEST(OrlunePlaybackBase, ResetAfterEndAndAfterCutShortFrame) {
  TempDir dir;
  const Bytes second = frame_record(make_frame(2));
  const std::string path = dir.write(
      "cut.orln", concat({preamble(), frame_record(make_frame(1)),
                          Bytes(second.begin(), second.begin() + 30)}));
  OrlunePlaybackBase reader(true);
  ASSERT_TRUE(reader.open_file(path).ok());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(read_one(reader), "ok");
    EXPECT_EQ(read_one(reader), R"(IOError("failed to fill whole buffer"))");
    EXPECT_EQ(read_one(reader), "EndOfFile");
    ASSERT_TRUE(reader.reset().ok());
    EXPECT_EQ(reader.frames_read(), 0u);
  }
}

// ---- log lines, from a child process ---------------------------------------------------

std::string probe_path() {
  const char* dir = std::getenv("ORL_TEST_BINARY_DIR");
  // The probe binary is looked up under ORL_TEST_BINARY_DIR, or under the current directory when
  // that variable is unset.
  return std::string(dir ? dir : ".") + "/crates/orlune_playback_base/playback_probe";
}

// Runs the probe on `path` with the given ORLUNE_LOG and returns its standard error.
std::string probe_stderr(const std::string& log_filter, const std::string& path) {
  // The redirections apply left to right: standard error is first joined to the pipe, then
  // standard output goes to /dev/null. Only the probe's log output is therefore read.
  const std::string command =
      "ORLUNE_LOG=" + log_filter + " " + probe_path() + " '" + path + "' 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char chunk[4096];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// Splits on newlines and keeps each line containing needle. A last line without a trailing newline
// is still checked.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

TEST(OrlunePlaybackBaseLog, OpenLogsPrefixCreationTimeAndVersionInOrder) {
  TempDir dir;
  const std::string out = probe_stderr("info", dir.write("ok.orln", preamble()));
  const auto lines = lines_with(out, kLogTarget);
  // Exactly three lines, in the order open_file logs them. The creation nanoseconds are
  // zero-padded to nine digits by the {:09} format.
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_NE(lines[0].find("Found valid Orlune data log file: DataLogPrefix { magic: [79, 82, 76, "
                          "78], file_header_size: 28 }"),
            std::string::npos);
  EXPECT_NE(lines[1].find("Log created at: 1700000000.000000042"), std::string::npos);
  EXPECT_NE(lines[2].find("Logged using API version: 0.3.5"), std::string::npos);
}

TEST(OrlunePlaybackBaseLog, ShortHeaderLogsOnlyThePrefix) {
  TempDir dir;
  const Bytes full = preamble();
  const std::string out =
      probe_stderr("info", dir.write("short.orln", Bytes(full.begin(), full.begin() + 20)));
  const auto lines = lines_with(out, kLogTarget);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_NE(lines[0].find("Found valid Orlune data log file: "), std::string::npos);
}

TEST(OrlunePlaybackBaseLog, GrowthIsLoggedAtDebugOncePerStep) {
  TempDir dir;
  const std::string path = dir.write(
      "big.orln", concat({preamble(), padded_record(1, 1'048'577), padded_record(2, 1'500'000),
                          padded_record(3, 5'000'000)}));
  const std::string out = probe_stderr("debug", path);
  const auto lines = lines_with(out, "Growing frame buffer");
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_NE(lines[0].find("Growing frame buffer from 1048576 to 2097152 bytes"), std::string::npos);
  EXPECT_NE(lines[1].find("Growing frame buffer from 2097152 to 8388608 bytes"), std::string::npos);
  EXPECT_TRUE(lines_with(probe_stderr("info", path), "Growing").empty());
}

}  // namespace
}  // namespace orl::playback
