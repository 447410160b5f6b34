#pragma once
// The fixed texts that name the product and the outside programs of the package. Filled once when
// the service is loaded, before any host call, and read-only afterwards; readers reach it through
// the Platform or the FilterSet.
struct ProductInfo {
    char const* name;            // given to the core plug-in library when connecting
    char const* version;         // version of the product the first effect instance builds
    char const* date;            // connect record date when the caller gives none
    char const* company;         // organisation name of the product and its preferences
    char const* organizationId;  // reverse-domain identifier of the maker (a build setting)
    char const* fullName;        // product name of the product and its preferences
    char const* family;          // the product line
    char const* corePaths;       // core plug-in library paths, separated by ";"
    char const* trackerGuiPath;  // the planar tracker's GUI application
};

// The process-wide product information (the one the service's load-time set-up fills).
ProductInfo const& productInfo();
