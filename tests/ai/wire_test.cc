// Payload framing on a real pipe: the payload buffer is reused from request
// to request, so each read must leave exactly its own bytes in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <unistd.h>

#include "lumaret-ai/wire.h"
#include "lumaret-core/fd.h"

namespace lumaret::ai {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 4093);
  return bytes;
}

TEST(Wire, EachPayloadHoldsExactlyItsOwnBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  // Larger, smaller, larger again, empty, and growing past everything kept.
  const std::vector<std::vector<std::uint8_t>> payloads{pattern(3 << 20, 1), pattern(10, 2), pattern(2 << 20, 3),
                                                        pattern(0, 4), pattern((5 << 20) + 3, 5)};
  std::jthread writer([&] {
    for (const auto& payload : payloads) ASSERT_TRUE(write_all(write_end.get(), std::as_bytes(std::span(payload))));
    write_end = Fd();
  });
  Reader reader(read_end.get());
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(reader.read_payload(buffer, payloads[i].size()));
    EXPECT_EQ(buffer, payloads[i]);
  }
  writer.join();
  const auto ended = reader.read_payload(buffer, 1);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "input ended inside a request payload (0 of 1 bytes read)");
}

}  // namespace
}  // namespace lumaret::ai
