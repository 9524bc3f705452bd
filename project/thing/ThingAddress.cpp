/*
 * Turns an address into its text form and its hash.
 */
#include "thing/ThingAddress.h"

#include <functional>

Json::Value ThingAddress::toText() const
{
    const std::string rn = adapter() == "zwave-ad" ? "zw" : adapter();
    return "/rn:" + rn + "/ad:1/ad:" + address();
}

std::size_t ThingAddress::Hash::operator()(const ThingAddress& address) const
{
    const std::hash<std::string> hash;
    // The shift keeps two equal texts from cancelling to 0.
    return hash(address.adapter()) ^ (hash(address.address()) << 1);
}
