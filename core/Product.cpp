/*
 * Holds the texts that identify a product, derives an identifier from three of them, and exercises
 * the file functions of System inside a test product's data folder.
 */
#include "core/Product.h"

#include "core/HashBuilder.h"
#include "core/System.h"
#include "core/Value.h"

namespace fxx {

Product::Product(String const& organisationId, String const& organisationName, String const& productName,
                 String const& version)
    : organisationId(organisationId), organisationName(organisationName), productName(productName), version(version) {}

// A float of 1 is therefore hashed as "1.000000", and the text "1.0" gives a different uuid.
Product::Product(String const& organisationId, String const& organisationName, String const& productName, float version)
    : Product(organisationId, organisationName, productName, Value(version).toString()) {}

// The organisation name is left out, so changing it keeps the identifier.
UUID Product::uuid() const {
    HashBuilder hash;
    hash.add(organisationId);
    hash.add(productName);
    hash.add(version);
    return hash.hash();
}

void Product::test() {
    Product const product(kTestOrganisationId, kTestOrganisationName, "test", 1.0f);
    String const folder = System::getDataPath(product.organisationName, product.productName, product.version);
    // The folder has to exist before the file is written.
    System::createPath(folder);
    String const file(folder.str() + "/test.txt");
    System::writeFile(file, StringBuffer(String("This is a test!")));
    StringBuffer const back = System::readFile(file);
    (void)back;
    System::deleteFile(file);
    System::deletePath(folder);
}

}  // namespace fxx
