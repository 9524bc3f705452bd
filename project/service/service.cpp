#include "service/service.h"

#include "util/Random.h"

namespace {

// The random engine is seeded before the process entry runs, so that its destruction at exit
// comes after the container's, whose services hold it.
[[maybe_unused]] HL::Random& processRandom = HL::Random::instance();

} // namespace

Service& service()
{
    static Service instance;
    return instance;
}
