#pragma once
// The plug-in runtime: an object model in which the host instantiates plug-in classes by name,
// sends them messages by selector, and starts the service principal.
//
// A plug-in class registers a factory under its class name (usually from a static
// FxClassRegistration). The host instantiates it with the API manager of the new instance, the
// equivalent of alloc + initWithAPIManager:; a factory may answer null (an initialiser that
// fails). Push buttons are bound to selectors, which an object answers when it registered a
// handler for the name.
//
// FxPrincipal::startServicePrincipalWithDelegate runs the service: the runtime's service loop,
// which a host installs with FxRuntime::setServiceLoop, connects to the delegate and drives the
// plug-in's classes until the service ends. Without a loop the service ends at once.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fxplug/FxAPIs.h"
#include "platform/fxplug/FxProtocols.h"
#include "platform/fxplug/FxTypes.h"

class FxObject {
public:
    virtual ~FxObject();
    // respondsToSelector: / performSelector:.
    bool respondsToSelector(FxSelector const& selector) const;
    // Sends the message; false when the object does not answer it.
    bool performSelector(FxSelector const& selector);

protected:
    // Makes the object answer a selector (a method without arguments).
    void addSelector(FxSelector selector, std::function<void()> method);

private:
    std::map<FxSelector, std::function<void()>> selectors_;
};

class FxRuntime {
public:
    using Factory = std::function<std::shared_ptr<FxObject>(std::shared_ptr<FxAPIManager> const& apiManager)>;
    using ServiceLoop = std::function<void(FxPrincipalDelegate& delegate)>;

    // Registers a class; false (and no change) when the name is empty or already taken.
    static bool registerClass(std::string const& className, Factory factory);
    static bool isRegistered(std::string const& className);
    // Registered class names in byte order.
    static std::vector<std::string> classNames();
    // A new instance of the class, or null for an unknown class or a failed initialiser.
    static std::shared_ptr<FxObject> instantiate(std::string const& className,
                                                 std::shared_ptr<FxAPIManager> const& apiManager);

    static void setServiceLoop(ServiceLoop loop);
    // The arguments the process was started with (the program first).
    static std::vector<std::string> processArguments();
};

// Registers a class when the library that holds it is loaded.
struct FxClassRegistration {
    FxClassRegistration(std::string const& className, FxRuntime::Factory factory) {
        FxRuntime::registerClass(className, std::move(factory));
    }
};

class FxPrincipal {
public:
    // Runs the plug-in service; returns when it ends.
    static void startServicePrincipalWithDelegate(std::shared_ptr<FxPrincipalDelegate> const& delegate);
};
