#pragma once
// fxservice --update-param-ids / --check-param-ids: the stable parameter identifier table
// (host/tables/param-ids.txt) against the declarations of every effect the service renders.
#include <string>
#include <vector>

namespace fxservice {

// Adds the rows the declarations call for to the table file (existing rows never change), or,
// checking, lists them and fails when there are any: 0, or 1 after the reasons on standard error.
// `hostedOwners` names the hosted groups to number as well.
int updateParamIds(std::string const& path, bool check, std::vector<std::string> const& hostedOwners);

}  // namespace fxservice
