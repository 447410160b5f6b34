// fxhostapp: the application that carries the plug-in's service in its bundle.
#include "app/AppDelegate.h"

int main(int argc, char const* argv[]) {
    fxx::app::registerAppDelegate();
    return fxx::AppKit::NSApplicationMain(argc, argv);
}
