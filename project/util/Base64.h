#pragma once

#include "util/StringView.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace HL::base64 {

inline constexpr std::uint8_t padding = 255;
inline constexpr std::uint8_t invalid = 254;

// The code of one character of the standard alphabet, padding for '=', invalid for the rest.
std::uint8_t decodeChar(unsigned char c);

// The room encode needs for count bytes: four characters per started group of three,
// and the terminating zero.
constexpr std::size_t encodedSize(std::size_t count) { return (count + 2) / 3 * 4 + 1; }
// The room decode needs for a text of length characters.
constexpr std::size_t decodedSize(std::size_t length) { return (length / 4 + (length % 4 ? 1 : 0)) * 3; }

// Writes the padded text and a terminating zero into out (encodedSize(count) bytes);
// returns the number of characters, the zero not counted.
std::size_t encode(const std::uint8_t* bytes, std::size_t count, char* out);

// Decodes groups of four until the text ends or a group cannot be used; what was decoded
// before such a group is kept. Fails only when the very first character is unusable.
// out needs decodedSize(text.size()) bytes; written receives the byte count.
bool decode(TemporaryStringView text, std::uint8_t* out, std::size_t& written);

// The bytes of a text that is base64 to its end, in whole groups of four; nothing for any
// other text, and nothing when there is no memory for the bytes.
std::optional<std::vector<std::uint8_t>> decodeWhole(TemporaryStringView text);

} // namespace HL::base64
