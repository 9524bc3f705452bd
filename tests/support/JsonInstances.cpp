/*
 * Gives the linker the template code that the extern declarations withhold.
 */
#include "JsonInstances.h"

template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
