/*
 * Wraps a table of effect records that ends with an empty identifier, and publishes the wrapper as
 * the process-wide instance. The set stores plain pointers and frees none of them, so the table,
 * platform and product information must outlive it.
 */
#include "host/FilterSet.h"

FilterSet* FilterSet::s_instance = nullptr;

FilterSet::FilterSet(Platform* platform, ProductInfo const* productInfo, std::int32_t versionMajor,
                     std::int32_t versionMinor, Filter const* filters, std::uint32_t flags)
    : platform(platform),
      productInfo(productInfo),
      versionMajor(versionMajor),
      versionMinor(versionMinor),
      count(0),
      flags(flags),
      filters(filters) {
    // A null table leaves count at 0, which also keeps filterByName from touching it.
    if (filters)
        while (!filters[count].id.empty()) ++count;
    s_instance = this;
}

FilterSet& FilterSet::operator=(FilterSet const& other) {
    platform = other.platform;
    productInfo = other.productInfo;
    versionMajor = other.versionMajor;
    versionMinor = other.versionMinor;
    count = other.count;
    flags = other.flags;
    filters = other.filters;
    // In "set = FilterSet(...)" the temporary's constructor has just made itself the instance;
    // this moves the pointer to the object that stays.
    s_instance = this;
    return *this;
}

FilterSet* FilterSet::instance() { return s_instance; }

void FilterSet::getVersion(std::int32_t& major, std::int32_t& minor) const {
    major = versionMajor;
    minor = versionMinor;
}

FilterSet::Filter const* FilterSet::filter(fxx::ID const& id) const {
    if (!filters) return nullptr;
    for (Filter const* f = filters; !f->id.empty(); ++f)
        if (f->id == id) return f;
    return nullptr;
}

FilterSet::Filter const* FilterSet::filterByName(fxx::String const& name) const {
    for (std::int32_t i = 0; i < count; ++i)
        if (filters[i].name == name || filters[i].displayName == name) return &filters[i];
    return nullptr;
}
