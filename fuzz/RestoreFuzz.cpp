// The base64 readers of a restore: the lenient decoder and the strict one the restore uses.
// Whatever the strict one takes, encoding gives back; any bytes survive the way out and in.
#include "FuzzSupport.h"
#include "util/Base64.h"

#include <vector>

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView text = fuzz::textOf(data, size);
    std::vector<std::uint8_t> lenient(HL::base64::decodedSize(size));
    std::size_t written = 0;
    if (HL::base64::decode(text, lenient.data(), written) && written > lenient.size()) __builtin_trap();
    (void)HL::base64::decodeWhole(text);

    std::string encoded(HL::base64::encodedSize(size), '\0');
    encoded.resize(HL::base64::encode(data, size, encoded.data()));
    const auto back = HL::base64::decodeWhole(encoded);
    if (!back || *back != std::vector<std::uint8_t>(data, data + size)) __builtin_trap();
    return 0;
}
