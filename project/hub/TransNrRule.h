#pragma once

#include "util/StringView.h"

// The alarm transmission number that a fire-alarm report about a device carries: the
// number of its room's area and, without one, the site-wide SDU number when the site is an
// sdu site. (An area of the type sdu reports the SDU number itself, so its devices do too.)
namespace Hub {

// What the rule reads of the hub; the hub service answers it.
class SiteIdentity {
public:
    virtual HL::StringView sduTransNr() const = 0;
    virtual bool isSduSite() const = 0;

protected:
    ~SiteIdentity() = default;
};

// The site is asked only when the rule needs the hub, so that a device whose area has a
// number never reaches for it.
template <typename SiteIdentitySource>
HL::StringView deviceTransNr(HL::StringView areaNumber, SiteIdentitySource site)
{
    if (!areaNumber.empty()) return areaNumber;
    const SiteIdentity& identity = site();
    return identity.isSduSite() ? identity.sduTransNr() : HL::StringView();
}

} // namespace Hub
