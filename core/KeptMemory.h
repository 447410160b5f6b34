#pragma once
// What renders keep for the renders after them (an operator's last picture, a learning library's
// results, the frames a cache holds for an idle check to empty): each keeper registers how to give
// that memory back, and the host asks for all of it back where nothing kept can be read again (a
// batch of renders moving on to another effect, a render that failed). A keeper gives back only
// what it would make again when asked: nothing of what it hands out is taken from its holders.
//
// The keepers are called one after another under the registry's lock; a keeper's own destructor
// unregisters it under the same lock, so none is called once it has gone. A release must not make
// or destroy keepers.
#include "core/Export.h"

namespace fxx::kept {

using Release = void (*)(void* keeper);

FXX_EXPORT void add(void* keeper, Release release);
FXX_EXPORT void remove(void* keeper);
// Every keeper's release, in the order they registered.
FXX_EXPORT void releaseAll();
// Test seam: how many keepers are registered.
FXX_EXPORT int count();

}  // namespace fxx::kept
