// Reads a fuzz input front to back; past its end every byte reads as 0 and every slice is empty.
#ifndef FRENIC_FUZZ_BYTE_READER_H
#define FRENIC_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzing {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  bool AtEnd() const { return position >= size; }
  std::size_t Left() const { return AtEnd() ? 0 : size - position; }

  std::uint8_t Byte() { return AtEnd() ? 0 : data[position++]; }
  std::uint16_t Word() {  // big-endian
    const std::uint16_t high = Byte();
    return static_cast<std::uint16_t>((high << 8) | Byte());
  }

  // The next `count` bytes, fewer when the input ends first; the pointer is into the input.
  const std::uint8_t* Slice(std::size_t count, std::size_t* taken) {
    *taken = count < Left() ? count : Left();
    const std::uint8_t* start = data + (AtEnd() ? size : position);
    position += *taken;
    return start;
  }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// A broken promise of the code under test: reported, then the run stops as a crash does.
[[noreturn]] inline void Fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

}  // namespace fuzzing

#endif  // FRENIC_FUZZ_BYTE_READER_H
