/*
 * Maps typed settings onto the platform preference store and keeps launch statistics on top of
 * them. Keys are the configuration's prefix joined to the caller's identifier. Writes go to the
 * store at once but only raise a flag; the next get or the destructor synchronises the domain.
 * Statistics pass through the same get, put and increment, so a Stats object must be destroyed
 * before its configuration.
 */
#include "core/Config.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string>

#include "core/Product.h"
#include "core/System.h"
#include "core/Time.h"
#include "platform/foundation/Preferences.h"

namespace fxx {

namespace {

using platform::Object;

platform::PreferenceStore& store() { return platform::PreferenceStore::standard(); }

// The instance pointer moves only in constructors and destructors; readers on render threads
// load it atomically.
std::atomic<Config*> g_instance{nullptr};

std::atomic<Stats*> g_stats{nullptr};
std::mutex g_binaryPathMutex;
String g_binaryPath;

}  // namespace

struct Config::Private {
    ID prefix;
    String applicationId;
    // Raised by each write and cleared with an exchange, so that of several threads calling get at
    // once only one synchronises.
    std::atomic<bool> pendingWrite{false};
    Domain domain = kDomain_Application;
    bool counted = false;
};

// ---- construction ------------------------------------------------------------------------------

Config::Config(Private* d, bool counted) : d_(d) {
    d_->counted = counted;
    if (!counted) return;
    // The first counted configuration made while there is no instance becomes it.
    Config* none = nullptr;
    g_instance.compare_exchange_strong(none, this);
}

Config::Config(String const& organisationId, String const&, String const& productName, char const* prefix)
    : Config(new Private{ID(prefix), String(organisationId.str() + "." + productName.str()), {}, kDomain_Application, false},
             true) {}

Config::Config(Product const& product, char const* prefix)
    : Config(product.organisationId, product.organisationName, product.productName, prefix) {}

Config::Config(Domain domain, String const&, String const& productName, char const* prefix)
    : Config(new Private{ID(prefix), String("." + productName.str()), {}, domain, false}, false) {}

Config::~Config() {
    // Destroying the instance, even before its siblings, leaves no dangling instance behind.
    Config* self = this;
    // Clears the pointer only if it still names this object. The local copy is needed because a
    // failed exchange overwrites its first argument with the value found.
    g_instance.compare_exchange_strong(self, nullptr);
    if (d_->pendingWrite.exchange(false)) store().appSynchronize(d_->applicationId.view());
}

Config* Config::instance() { return g_instance.load(); }

Value Config::value(ID const& id, Value const& defaultValue) {
    Config const* config = instance();
    return config ? config->get(id, defaultValue) : defaultValue;
}

Value Config::registry(ID const&, Value const& defaultValue) { return defaultValue; }

ID const& Config::prefix() const { return d_->prefix; }
String const& Config::applicationId() const { return d_->applicationId; }
Config::Domain Config::domain() const { return d_->domain; }

// ---- reading and writing -----------------------------------------------------------------------

Value Config::read(String const& fullKey, Value const& defaultValue) const {
    std::optional<Object> stored = store().copyAppValue(fullKey.view(), d_->applicationId.view());
    if (!stored) return defaultValue;
    bool const wantsBool = defaultValue.type() == Value::kType_Bool;
    switch (stored->kind()) {
    case Object::Kind::String: {
        std::string const text = stored->stringValue();
        // A stored empty text counts as present, so the caller gets the empty value and not the
        // default.
        if (text.empty()) return Value();
        if (wantsBool) return Value(text.compare(0, 4, "true") == 0);
        return Value(String(text));
    }
    case Object::Kind::Bool: return Value(stored->boolValue());
    case Object::Kind::Real: return Value(stored->floatValue());
    case Object::Kind::Integer:
        // Tests the long long value, not the int used below, so a number too wide for an int is
        // not narrowed before the comparison with 0.
        if (wantsBool) return Value(stored->longLongValue() != 0);
        return Value(stored->intValue());
    default: return Value();
    }
}

Value Config::get(ID const& id, Value const& defaultValue) const {
    if (d_->pendingWrite.exchange(false)) store().appSynchronize(d_->applicationId.view());
    return read(ID(d_->prefix, id), defaultValue);
}

void Config::put(ID const& id, Value const& value) const {
    ID const key(d_->prefix, id);
    std::string_view const domain = d_->applicationId.view();
    switch (value.type()) {
    case Value::kType_Float: store().setAppValue(key.view(), Object::real(value.toFloat()), domain); break;
    case Value::kType_Double: store().setAppValue(key.view(), Object::real(value.toDouble()), domain); break;
    case Value::kType_Int:
    case Value::kType_UInt: store().setAppValue(key.view(), Object::integer(value.toInt()), domain); break;
    case Value::kType_Bool: store().setAppValue(key.view(), Object::boolean(value.toBool()), domain); break;
    // Other kinds are stored as text. The branch for empty text is also how remove works, since it
    // passes an empty Value.
    default: {
        String const text = value.toString();
        if (text.length() == 0) {
            store().removeAppValue(key.view(), domain);
        } else {
            store().setAppValue(key.view(), Object::string(text.str()), domain);
        }
    }
    }
    // Raised after the store has changed: if it came first, a get on another thread could clear it
    // and synchronise too early, leaving this write unmarked.
    d_->pendingWrite = true;
}

void Config::remove(ID const& id) const { put(id, Value()); }

void Config::removeAll() const {
    std::string_view const domain = d_->applicationId.view();
    for (std::string const& key : store().copyKeyList(domain)) store().removeAppValue(key, domain);
    d_->pendingWrite = true;
}

std::int32_t Config::increment(ID const& id, std::int32_t delta) {
    // A missing key starts from 0, and so does one holding a text, boolean or floating-point
    // value, because read then returns something other than an int.
    Value const current = get(id, Value(std::int32_t(0)));
    std::int32_t const n = current.type() == Value::kType_Int ? current.toInt() : 0;
    // Wraps instead of overflowing.
    auto const sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(delta));
    put(id, Value(sum));
    return sum;
}

// Scans every key of the domain and keeps those that begin with the joined prefix and group. With
// prefix "fxx" and group "stats", the key "fxx.stats.launchCount" passes and is returned as
// "launchCount". Unlike get, it does not synchronise pending writes first.
ValueMap Config::values(ID const& group) const {
    ValueMap result;
    std::vector<std::string> const keys = store().copyKeyList(d_->applicationId.view());
    bool const keepAll = group.empty() && d_->prefix.empty();
    std::string const start = ID(d_->prefix, group).str();
    for (std::string const& key : keys) {
        if (!keepAll && key.compare(0, start.size(), start) != 0) continue;
        ID id(key);
        if (!d_->prefix.empty()) id = id.suffix();
        if (!group.empty()) id = id.suffix();
        // Read with an empty default, so integers come back as ints and texts as texts, with no
        // conversion to bool.
        result.emplace(id, read(String(key), Value()));
    }
    return result;
}

void Config::test() {
    Config config(kTestOrganisationId, kTestOrganisationName, "test", "fxx");
    config.removeAll();
    config.put(ID("bool"), Value(true));
    config.put(ID("bool"), Value(false));
    config.remove(ID("bool"));
    // The second removal covers a key that is already gone.
    config.remove(ID("bool"));
    config.put(ID("int"), Value(std::int32_t(42)));
    config.put(ID("string"), Value("foo!"));
    config.increment(ID("counter"), 1);
    config.increment(ID("counter"), 1);
    config.values(ID());
    config.removeAll();
}

// ---- usage statistics --------------------------------------------------------------------------

void Stats::setBinaryPath(String const& path) {
    std::lock_guard lock(g_binaryPathMutex);
    g_binaryPath = path;
}

String Stats::getBinaryPath() {
    std::lock_guard lock(g_binaryPathMutex);
    return g_binaryPath;
}

Stats* Stats::instance() { return g_stats.load(); }

// Puts the identifier in the statistics group; the configuration then adds its own prefix, so
// "launchCount" ends up as "fxx.stats.launchCount" under the prefix "fxx".
ID Stats::key(ID const& id) { return ID(ID("stats"), id); }

Stats::Stats(Config& config, char const* binaryPath) : config_(&config) {
    // The newest object always takes over as the current one, unlike Config, where the first
    // stays.
    g_stats = this;
    String const path = binaryPath ? String(binaryPath) : getBinaryPath();
    if (path.length() > 0) set(ID("installed"), Value(System::modifyTime(path).toString()));
    set(ID("elapsed"), Value(std::int32_t(0)));
    set(ID("lastLaunch"), Value(Time::current().toString()));
    // The get inside increment synchronises the values set above; the new count itself waits for
    // the next get or for the configuration's destructor.
    increment(ID("launchCount"), 1);
}

Stats::~Stats() {
    Time const now = Time::current();
    Time const launch = Time::fromString(get(ID("lastLaunch"), Value()).toString());
    // A launch time that cannot be read, or one in the future, adds nothing.
    std::int64_t seconds = launch.seconds() == 0 ? 0 : launch.secondsTo(now);
    // A clock set back gives a negative span, which becomes 0; the upper bound keeps the cast
    // below in range.
    seconds = std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::int32_t>::max());
    // The constructor reset "elapsed" to 0, so the sum is this run's time alone. A run that ends
    // without this destructor leaves it at 0.
    increment(ID("elapsed"), static_cast<std::int32_t>(seconds));
    set(ID("lastQuit"), Value(now.toString()));
    Stats* self = this;
    // If a newer object has taken over, the pointer is left to it.
    g_stats.compare_exchange_strong(self, nullptr);
}

void Stats::set(ID const& id, Value const& value) { config_->put(key(id), value); }

std::int32_t Stats::increment(ID const& id, std::int32_t delta) { return config_->increment(key(id), delta); }

Value Stats::get(ID const& id, Value const& defaultValue) const { return config_->get(key(id), defaultValue); }

ValueMap Stats::values() const { return config_->values(ID("stats")); }

void Stats::test() {
    Config config(kTestOrganisationId, kTestOrganisationName, "test", "fxx");
    // Declared after config and so destroyed before it, as its destructor still writes there.
    Stats stats(config, nullptr);
    stats.values();
}

}  // namespace fxx
