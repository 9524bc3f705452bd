/*
 * Compares a product hash with a fixed list of Z-Wave hashes.
 */
#include "vesk/VeskDeviceSpecific.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<HL::CStringLiteralView, 12> blindProductHashes{
    "zw_271_768_259", "zw_271_769_257", "zw_271_770_4096", "zw_271_771_4096", "zw_345_3_2", "zw_345_3_82",
    "zw_345_3_83",    "zw_134_3_62",    "zw_133_3_1",      "zw_615_4_33",     "zw_615_4_0", "zw_615_5_0",
};

} // namespace

bool isBlindProduct(HL::TemporaryStringView productHash)
{
    // The whole hash must be equal, not just a prefix: zw_615_4 alone is no match for zw_615_4_0.
    return std::any_of(blindProductHashes.begin(), blindProductHashes.end(),
                       [&](HL::CStringLiteralView hash) { return productHash == hash; });
}
