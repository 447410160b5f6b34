#pragma once
// The persistent settings of the system, kept in the user's preferences.
//
// A configuration names a preference domain (organisation identifier, a dot, product name) and a
// key group: put("memory.maxPercent", ...) with the prefix "fxx" stores the key
// "fxx.memory.maxPercent". Values keep a kind: floats and doubles are stored as floating-point
// numbers, both integer kinds as integers, booleans as booleans, everything else as its text form
// (a value without text removes the key). Reading back:
//   - a text: with a bool default, true when it begins with "true"; otherwise the text itself;
//     an empty text reads as the empty value;
//   - a boolean: a bool; a floating-point number: a float;
//   - an integer: with a bool default, whether it is not 0; otherwise an int;
//   - anything else: the empty value; no key at all: the default.
// Writes reach the preference file when the domain is next synchronised: at the next get through
// the same configuration, or when it is destroyed.
//
// The first configuration made from names or a product while none exists becomes the process-wide
// instance read by Config::value; code everywhere reads its settings that way, with the default
// deciding when nothing is stored. The instance stays until the last such configuration goes.
// Configurations are made and destroyed on the set-up path; get and value may run on any thread.
#include <cstdint>
#include <memory>

#include "core/ID.h"
#include "core/String.h"
#include "core/Value.h"

namespace fxx {

class Product;

class Config {
public:
    enum Domain : std::int32_t { kDomain_Application = 0 };

    // Counted configurations: the first made while none exists becomes the instance. A null
    // prefix means none.
    Config(String const& organisationId, String const& organisationName, String const& productName, char const* prefix);
    Config(Product const& product, char const* prefix);
    // An uncounted configuration: never the instance. Without an organisation identifier its
    // domain is a dot followed by the product name.
    Config(Domain domain, String const& organisationName, String const& productName, char const* prefix);
    ~Config();
    Config(Config const&) = delete;
    Config& operator=(Config const&) = delete;

    // The process-wide configuration, or null.
    static Config* instance();
    // The instance's get, or the default when there is no instance.
    static Value value(ID const& id, Value const& defaultValue);
    // There is no system registry on this platform: the default.
    static Value registry(ID const& id, Value const& defaultValue);

    Value get(ID const& id, Value const& defaultValue) const;
    void put(ID const& id, Value const& value) const;
    // Removes the key.
    void remove(ID const& id) const;
    // Removes every key of the domain, whatever its group.
    void removeAll() const;
    // Adds delta to an integer setting (anything else counts as 0) and returns the new value. Not
    // atomic: concurrent increments of one key may count once.
    std::int32_t increment(ID const& id, std::int32_t delta);
    // Every setting of the group, keyed by its identifier relative to the prefix and the group. A
    // key belongs to the group when its text begins with the text of prefix.group (so the group
    // "stats" also takes in a group "statsOld").
    ValueMap values(ID const& group) const;

    ID const& prefix() const;
    String const& applicationId() const;
    Domain domain() const;

    // Writes, reads, counts and removes settings of a test product. Checks nothing.
    static void test();

private:
    struct Private;
    Config(Private* d, bool counted);
    Value read(String const& fullKey, Value const& defaultValue) const;

    std::unique_ptr<Private> d_;
};

// Usage statistics in a configuration, under the group "stats": "installed" (modification time of
// the binary), "launchCount", "lastLaunch", "lastQuit" and "elapsed" (the running time in seconds
// of the last completed launch). Made at launch, destroyed at quit.
class Stats {
public:
    static void setBinaryPath(String const& path);
    static String getBinaryPath();
    // The current statistics object, or null.
    static Stats* instance();

    // Records a launch. A null path means the path set with setBinaryPath; the configuration must
    // outlive the statistics.
    Stats(Config& config, char const* binaryPath);
    // Records the quit and the running time since the launch.
    ~Stats();
    Stats(Stats const&) = delete;
    Stats& operator=(Stats const&) = delete;

    void set(ID const& id, Value const& value);
    std::int32_t increment(ID const& id, std::int32_t delta);
    Value get(ID const& id, Value const& defaultValue) const;
    ValueMap values() const;

    // Makes statistics on a test configuration and reads them. Checks nothing.
    static void test();

private:
    static ID key(ID const& id);

    Config* config_;
};

}  // namespace fxx
