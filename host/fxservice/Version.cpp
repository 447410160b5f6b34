/*
 * Concatenates a fixed program name, the product's version and FXX_COMMIT into one string.
 */
#include "host/fxservice/Version.h"

#include "host/ProductInfo.h"
#include "host/fxservice/Revision.h"

namespace fxservice {

std::string versionLine() { return std::string("fxservice ") + productInfo().version + " (" + FXX_COMMIT + ")"; }

}  // namespace fxservice
