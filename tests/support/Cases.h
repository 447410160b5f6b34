#pragma once
// A table of cases as one GoogleTest test per case, named <suite>.<test>/<case name> and run by
// one function of the case:
//
//     PixelCase const kPixelCases[] = {{"bothAxes", ...}, {"oneChannel", ...}};
//     int const pixels = test::cases("BlurPixels", "MatchDirectRecursion", kPixelCases, [](PixelCase const& c) {
//         ...
//     });
//
// The same tests as a value-parameterised suite (TEST_P with INSTANTIATE_TEST_SUITE_P), at a
// fraction of the compile time: each such suite instantiates GoogleTest's parameter machinery for
// its own types, about a second of compiling per suite, where this registers plain tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace fxx::test {

namespace detail {

template <class Case, class Body>
class CaseTest final : public ::testing::Test {
public:
    CaseTest(Case const& c, Body const& body) : case_(c), body_(body) {}
    void TestBody() override { body_(case_); }

private:
    Case case_;
    Body body_;
};

}  // namespace detail

// Registers the tests when the program starts; the value (the number of cases) is only there to
// be kept. Case has a `name` (letters, digits and underscores).
template <class Case, std::size_t N, class Body>
int cases(char const* suite, char const* test, Case const (&table)[N], Body body, char const* file = __builtin_FILE(),
          int line = __builtin_LINE()) {
    for (Case const& c : table)
        ::testing::RegisterTest(suite, (std::string(test) + "/" + c.name).c_str(), nullptr, nullptr, file, line,
                                [c, body]() -> ::testing::Test* { return new detail::CaseTest<Case, Body>(c, body); });
    return int(N);
}

}  // namespace fxx::test
