#pragma once
// What a parent hands one of its children, seen from the child: while a ChildSpy lives, the
// operator registered under its identifier is created wrapped, and every evaluation of a wrapped
// child records the values it reads for the watched parameters (through the context the parent
// gives it) before the child itself runs. The registration is restored when the spy goes.
//
//     test::ChildSpy lens("wideAngleLens", {"amount", "asymetricX"});
//     ... render the parent ...
//     EXPECT_EQ(lens.calls().front().at("amount").toFloat(), 0.0f);
//
// One spy per identifier at a time, at most four at once; create and destroy spies only while no
// other thread creates operators.
#include <map>
#include <string>
#include <vector>

#include "core/Value.h"

namespace fxx::test {

class ChildSpy {
public:
    // The values of one evaluation, by watched identifier, and under "#" the evaluation's place
    // among all spied evaluations of the process (an increasing integer), which orders children.
    using Call = std::map<std::string, Value>;

    ChildSpy(char const* id, std::vector<std::string> watched);
    ~ChildSpy();
    ChildSpy(ChildSpy const&) = delete;
    ChildSpy& operator=(ChildSpy const&) = delete;

    // Every evaluation since the spy was made (or cleared), in order.
    std::vector<Call> calls() const;
    void clear();

private:
    int slot_;
};

}  // namespace fxx::test
