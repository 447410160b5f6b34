/*
 * Builds the single FcpHost on the first call and returns it afterwards.
 */
#include "host/FcpHost.h"

FcpHost const& FcpHost::instance() {
    static FcpHost const host;
    return host;
}

fxx::ID FcpHost::name() const { return fxx::ID("fxplug", -1, true); }
