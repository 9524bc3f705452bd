#pragma once

// nlohmann's JSON type is a class template: each test source that uses it would compile every
// member it touches once more, for a third of its compile time. Its members, and those of its
// writer, are compiled once, in JsonInstances.cpp; the tests' precompiled header carries these
// declarations to every test source. A source compiled without that header compiles them itself,
// which links just as well.
#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
