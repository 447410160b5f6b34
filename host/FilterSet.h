#pragma once
// The effect table: one record per effect the service offers (identifier, names, category, flag
// word), wrapped with the process's Platform and ProductInfo in the FilterSet, the single
// process-wide object through which effect classes and drivers find an effect's record.
//
// The table, the platform and the filter set are built when the service is loaded, before any
// host call, and are read-only afterwards: look-ups take no lock.
#include <cstdint>

#include "core/ID.h"
#include "core/String.h"

class Platform;
struct ProductInfo;

class FilterSet {
public:
    struct Filter {
        // Bits of the flag word.
        static constexpr std::int32_t kFlag_ShowChooseToggle = 0x2;  // "Choose..." beside text parameters shown
        static constexpr std::int32_t kFlag_MaskAndTrack = 0x2000;   // hosts mask and track with Pickwell

        fxx::ID id;                // effect identifier; empty in the record that ends the table
        fxx::String name;          // alternative name (empty throughout this table)
        fxx::String displayName;   // unique display name
        fxx::String category;      // group the effect is offered under
        std::int32_t flags = 0;
    };

    // Bit of the set's flag word: the effect-browser application is available.
    static constexpr std::uint32_t kFlag_Browser = 0x1;

    // Counts the records before the first one with an empty identifier and becomes the instance.
    FilterSet(Platform* platform, ProductInfo const* productInfo, std::int32_t versionMajor,
              std::int32_t versionMinor, Filter const* filters, std::uint32_t flags);
    FilterSet(FilterSet const& other) = delete;
    // Copies every field and becomes the instance.
    FilterSet& operator=(FilterSet const& other);

    static FilterSet* instance();

    void getVersion(std::int32_t& major, std::int32_t& minor) const;
    // The record of the identifier (exact, case-sensitive), or null.
    Filter const* filter(fxx::ID const& id) const;
    // The first record whose alternative name or display name is the text, or null.
    Filter const* filterByName(fxx::String const& name) const;

    Platform* platform;
    ProductInfo const* productInfo;
    std::int32_t versionMajor;
    std::int32_t versionMinor;
    std::int32_t count;
    std::uint32_t flags;
    Filter const* filters;

private:
    static FilterSet* s_instance;
};

// The effect table: 174 records and the terminating record, built on first use.
FilterSet::Filter const* effectTable();
