#pragma once

#include "data/area.h"
#include "util/StringView.h"

// The alarm transmission number that a fire-alarm report about an area or a device carries.
// Areas of the type sdu share the site-wide SDU number and hold none of their own; other
// areas carry their own. A device reports its area's number and, without one, the SDU
// number when the site is an sdu site.
namespace Hub {

// What the rule reads of the hub; the hub service answers it.
class SiteIdentity {
public:
    virtual HL::StringView sduTransNr() const = 0;
    virtual bool isSduSite() const = 0;

protected:
    ~SiteIdentity() = default;
};

// Asked only when the rule needs the hub, so that an area that carries its own number
// never reaches for it.
using SiteIdentitySource = const SiteIdentity& (*)();

inline HL::StringView areaTransNr(AreaType type, HL::StringView own, SiteIdentitySource site)
{
    return type == AreaType::sdu ? site().sduTransNr() : own;
}

inline HL::StringView deviceTransNr(HL::StringView areaNumber, SiteIdentitySource site)
{
    if (!areaNumber.empty()) return areaNumber;
    const SiteIdentity& identity = site();
    return identity.isSduSite() ? identity.sduTransNr() : HL::StringView();
}

} // namespace Hub
