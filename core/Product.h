#pragma once
// The organisation and product a process runs as. It decides where the user's data folder lies
// (System::getDataPath) and which preference domain a configuration uses (organisationId, a dot,
// productName; the organisation name takes no part in it).
#include "core/String.h"
#include "core/UUID.h"

namespace fxx {

class Product {
public:
    Product(String const& organisationId, String const& organisationName, String const& productName,
            String const& version);
    // The version becomes the float's text form with six decimals: 1 reads "1.000000".
    Product(String const& organisationId, String const& organisationName, String const& productName, float version);

    // MD5 over organisationId, productName and version, in this order and without separators.
    UUID uuid() const;

    // Makes the data folder of a test product, writes, reads back and deletes a file in it, then
    // deletes the folder. Checks nothing.
    static void test();

    String organisationId;    // reverse-domain identifier
    String organisationName;  // display name
    String productName;       // display name
    String version;
};

// The organisation the self tests of the product, the configuration and the statistics use.
inline constexpr char kTestOrganisationId[] = "com.halvard";
inline constexpr char kTestOrganisationName[] = "Halvard";

}  // namespace fxx
